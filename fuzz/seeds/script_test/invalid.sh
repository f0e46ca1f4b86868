xÃ(
#!/bin/sh
