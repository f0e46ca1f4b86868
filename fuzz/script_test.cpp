// The script browser's "looks like a script" test over a file of arbitrary
// bytes: no crash, no hang, and a short valid UTF-8 file whose first line
// (trimmed) starts with "#!" or "#SBATCH" is always a script.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tabs/composer/file_browser.h"
#include "text/text.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// One temporary file per process, rewritten for every input and removed at
// exit.
struct ScratchFile {
    std::string path;
    int fd = -1;
    ScratchFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/kelvane-fuzz-XXXXXX.sh";
        fd = ::mkstemps(path.data(), 3);
        require(fd >= 0);
    }
    ~ScratchFile() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    void write(std::string_view bytes) const {
        require(::ftruncate(fd, 0) == 0);
        require(::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()));
    }
};

bool first_line_marks_script(std::string_view bytes) {
    const std::string_view first = kelvane::text::trim(bytes.substr(0, bytes.find('\n')));
    return kelvane::text::starts_with(first, "#!") || kelvane::text::starts_with(first, "#SBATCH");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    file.write(bytes);
    const bool script = kelvane::looks_like_script(file.path);
    if (size <= 1024 && kelvane::text::is_valid_utf8(bytes) && first_line_marks_script(bytes)) require(script);
    return 0;
}
