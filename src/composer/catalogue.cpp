/*
 * Holds the fixed table of the parameters the submit form knows. Each entry gives the option's key
 * without leading dashes, a short label, a one-line description, a long help page and a final
 * flag. The final flag is true on exactly the entries whose help says they take no value:
 * exclusive, requeue, no-requeue, overcommit, spread-job and test-only. Keys starting with "_" are
 * the form's own fields, not sbatch options: the mode, the script path, module loads, environment
 * variables and init commands. Their help describes how each becomes part of the generated script.
 * param_info is the lookup into this table by key.
 */
#include "composer/catalogue.h"

namespace kelvane {

// Long help pages: lines joined with "\n", no final line feed.
const std::array<ParamInfo, CATALOGUE_SIZE> PARAM_CATALOGUE{{
    {"partition", "Partition", "Partition / queue to run in",
     "Selects the partition (queue) the job is placed in. Partitions\n"
     "group nodes with common limits and hardware.\n"
     "\n"
     "Leave it empty to use the cluster's default partition; the list\n"
     "of partitions comes from the cluster.\n"
     "\n"
     "Example: --partition=gpu",
     false},
    {"time", "Time Limit", "Maximum wall-clock time for the job",
     "Sets the wall-clock limit after which the job is stopped.\n"
     "\n"
     "Accepted forms:\n"
     "  minutes, MM:SS, HH:MM:SS\n"
     "  D-HH, D-HH:MM, D-HH:MM:SS\n"
     "\n"
     "A shorter limit often starts sooner.\n"
     "\n"
     "Example: --time=02:30:00",
     false},
    {"nodes", "Nodes", "Number of nodes to allocate",
     "Number of nodes to allocate for the job. A range min-max lets\n"
     "the scheduler start the job with fewer nodes when that is\n"
     "sooner.\n"
     "\n"
     "Example: --nodes=2",
     false},
    {"ntasks-per-node", "Tasks / Node", "Number of tasks launched per node",
     "Number of tasks (processes) to launch on each allocated node.\n"
     "For MPI programs this is usually the number of ranks per node.\n"
     "\n"
     "Example: --ntasks-per-node=8",
     false},
    {"cpus-per-task", "CPUs / Task", "CPU cores allocated per task",
     "Number of CPU cores given to each task. Multi-threaded programs\n"
     "(OpenMP, threads) use this to get several cores per process.\n"
     "\n"
     "Example: --cpus-per-task=4",
     false},
    {"mem", "Memory", "Minimum memory per node",
     "Real memory required per node. A number with an optional unit:\n"
     "K, M (the default), G or T.\n"
     "\n"
     "A job that uses more than this may be stopped.\n"
     "\n"
     "Example: --mem=16G",
     false},
    {"gres", "GRES / GPUs", "Generic resources (GPUs, FPGAs, etc.)",
     "Requests generic consumable resources per node. Most commonly\n"
     "used for GPUs.\n"
     "\n"
     "Format: name[:type[:count]] -- count defaults to 1.\n"
     "\n"
     "In the form, just enter the number of GPUs. The 'gpu:' prefix\n"
     "is added automatically.\n"
     "\n"
     "Examples (form field):\n"
     "  1         -> --gres=gpu:1\n"
     "  a100:2    -> --gres=gpu:a100:2",
     false},
    {"job-name", "Job Name", "Name shown in the queue",
     "The name shown for the job in the queue and in accounting. It\n"
     "also fills %x in output and error file patterns.\n"
     "\n"
     "Letters, digits and _ . @ : + / - are allowed.\n"
     "\n"
     "Example: --job-name=train-resnet",
     false},
    {"output", "Stdout File", "File path for standard output",
     "File that receives the job's standard output.\n"
     "\n"
     "Patterns: %j job id, %x job name, %u user, %N first node,\n"
     "%A array master id, %a array index.\n"
     "\n"
     "Example: --output=logs/%x-%j.out",
     false},
    {"error", "Stderr File", "File path for standard error",
     "File that receives the job's standard error. Without it, errors\n"
     "go to the output file.\n"
     "\n"
     "Uses the same patterns as --output (%j, %x, %u, %N, %A, %a).\n"
     "\n"
     "Example: --error=logs/%x-%j.err",
     false},
    {"account", "Account", "Charge job to this account",
     "Charges the job's resources to the given account (project).\n"
     "Needed when you belong to several accounts or when the cluster\n"
     "has no default account for you.\n"
     "\n"
     "Example: --account=proj123",
     false},
    {"qos", "QOS", "Quality of Service level",
     "Requests a Quality of Service level. A QOS can change priority,\n"
     "limits and preemption; ask your site which ones exist.\n"
     "\n"
     "Example: --qos=high",
     false},
    {"gpus-per-node", "GPUs / Node", "Number of GPUs per allocated node",
     "Number of GPUs required on each allocated node, optionally with\n"
     "a type: count or type:count.\n"
     "\n"
     "Example: --gpus-per-node=a100:4",
     false},
    {"gpus-per-task", "GPUs / Task", "Number of GPUs per task",
     "Number of GPUs required for each task, optionally with a type:\n"
     "count or type:count. Needs a task count (--ntasks).\n"
     "\n"
     "Example: --gpus-per-task=1",
     false},
    {"mem-per-gpu", "Mem / GPU", "System memory per GPU",
     "Host memory required per allocated GPU, with an optional unit\n"
     "K, M, G or T. Cannot be combined with --mem or --mem-per-cpu.\n"
     "\n"
     "Example: --mem-per-gpu=32G",
     false},
    {"cpus-per-gpu", "CPUs / GPU", "CPU cores per GPU",
     "Number of CPU cores allocated for each GPU. Handy to keep the\n"
     "data loading of a GPU job fed.\n"
     "\n"
     "Example: --cpus-per-gpu=8",
     false},
    {"constraint", "Constraint", "Require specific node features",
     "Only nodes with the given features are used. Features are site\n"
     "defined (CPU model, network, ...).\n"
     "\n"
     "Combine with & (and), | (or) and [ ] for matching sets.\n"
     "\n"
     "Example: --constraint=\"skylake&ib\"",
     false},
    {"exclusive", "Exclusive", "Exclusive node access",
     "Requests exclusive access to all allocated nodes -- no other\n"
     "jobs will share them.\n"
     "\n"
     "Useful for:\n"
     "- Benchmarking (no interference from other jobs)\n"
     "- Applications needing all memory, cache, or I/O bandwidth\n"
     "- GPU jobs that need all GPUs on a node\n"
     "\n"
     "No value needed -- this is a flag.",
     true},
    {"mail-user", "Mail User", "Email for job notifications",
     "Address that receives the e-mails chosen with --mail-type.\n"
     "Defaults to the submitting user on the cluster.\n"
     "\n"
     "Example: --mail-user=jane.doe@example.org",
     false},
    {"mail-type", "Mail Type", "Events that trigger email",
     "Events that send an e-mail to --mail-user, comma separated:\n"
     "NONE, BEGIN, END, FAIL, REQUEUE, ALL, TIME_LIMIT,\n"
     "TIME_LIMIT_90, TIME_LIMIT_80, ARRAY_TASKS.\n"
     "\n"
     "Example: --mail-type=END,FAIL",
     false},
    {"array", "Job Array", "Submit a job array",
     "Submits a job array: one job per index, each with its index in\n"
     "SLURM_ARRAY_TASK_ID.\n"
     "\n"
     "Forms: 0-15, 1,3,5, 0-99:10 (step), 0-99%4 (at most 4 at once).\n"
     "\n"
     "Example: --array=0-9%2",
     false},
    {"dependency", "Dependency", "Defer start until conditions met",
     "Holds the job until other jobs reach a state.\n"
     "\n"
     "Forms: after:id, afterok:id, afternotok:id, afterany:id,\n"
     "singleton. Join several with , (all) or ? (any).\n"
     "\n"
     "Example: --dependency=afterok:12345",
     false},
    {"chdir", "Work Dir", "Set working directory",
     "Directory the job's script runs in. Relative output and error\n"
     "paths are taken from here. Defaults to the directory sbatch was\n"
     "started in.\n"
     "\n"
     "Example: --chdir=/scratch/me/run1",
     false},
    {"export", "Export Env", "Control environment variable propagation",
     "Which environment variables of the submitting shell the job\n"
     "sees: ALL (the default), NONE, or a list of names and\n"
     "NAME=value settings, optionally starting with ALL.\n"
     "\n"
     "Example: --export=ALL,OMP_NUM_THREADS=4",
     false},
    {"begin", "Deferred Start", "Defer job until a specific time",
     "The job is not started before the given time.\n"
     "\n"
     "Forms: HH:MM[:SS], YYYY-MM-DD[THH:MM[:SS]], now+1hour,\n"
     "midnight, noon, teatime, tomorrow.\n"
     "\n"
     "Example: --begin=now+2hours",
     false},
    {"reservation", "Reservation", "Use a named reservation",
     "Runs the job inside a reservation made by the administrators,\n"
     "for example for a course or a maintenance test.\n"
     "\n"
     "Example: --reservation=training",
     false},
    {"nice", "Nice", "Scheduling priority adjustment",
     "Lowers the job's scheduling priority by the given amount so\n"
     "that other jobs go first. Only administrators may give a\n"
     "negative value.\n"
     "\n"
     "Example: --nice=100",
     false},
    {"exclude", "Exclude Nodes", "Exclude specific nodes",
     "Nodes that must not be used for the job, as a host list or a\n"
     "comma-separated list of names.\n"
     "\n"
     "Example: --exclude=node[01-03]",
     false},
    {"nodelist", "Node List", "Request specific nodes",
     "Nodes that must be part of the allocation, as a host list or a\n"
     "comma-separated list of names. More nodes may be added when the\n"
     "job needs them.\n"
     "\n"
     "Example: --nodelist=node07,node08",
     false},
    {"mem-per-cpu", "Mem / CPU", "Memory per CPU core",
     "Memory required per allocated CPU core, with an optional unit\n"
     "K, M, G or T. Cannot be combined with --mem.\n"
     "\n"
     "Example: --mem-per-cpu=2G",
     false},
    {"ntasks", "Total Tasks", "Total number of tasks across all nodes",
     "Total number of tasks for the whole job. Slurm spreads them over\n"
     "the nodes unless --ntasks-per-node fixes the layout.\n"
     "\n"
     "Example: --ntasks=64",
     false},
    {"requeue", "Requeue", "Allow job requeue on failure",
     "Lets Slurm put the job back in the queue when a node fails or\n"
     "the job is preempted. The job then starts again from the\n"
     "beginning.\n"
     "\n"
     "No value needed -- this is a flag.",
     true},
    {"no-requeue", "No Requeue", "Prevent job requeue",
     "Never puts the job back in the queue after a node failure or a\n"
     "preemption. Use it for jobs that must not run twice.\n"
     "\n"
     "No value needed -- this is a flag.",
     true},
    {"signal", "Signal", "Send signal before time limit",
     "Sends a signal to the job some seconds before its time limit so\n"
     "that it can save its state.\n"
     "\n"
     "Form: [B:]SIG[@seconds] -- B: signals only the batch shell.\n"
     "\n"
     "Example: --signal=B:USR1@120",
     false},
    {"tmp", "Tmp Disk", "Minimum /tmp disk space per node (MB)",
     "Minimum free space in the node's temporary directory, in\n"
     "megabytes unless a unit K, M, G or T is given.\n"
     "\n"
     "Example: --tmp=20G",
     false},
    {"comment", "Comment", "Attach a comment to the job",
     "A free text stored with the job and shown by the accounting\n"
     "tools. Quote it when it holds spaces.\n"
     "\n"
     "Example: --comment=\"baseline run\"",
     false},
    {"licenses", "Licenses", "Required software licenses",
     "Licenses the job needs before it can start, as name or\n"
     "name:count, comma separated. Sites define which exist.\n"
     "\n"
     "Example: --licenses=matlab:2",
     false},
    {"overcommit", "Overcommit", "Allow CPU overcommit",
     "Allows more tasks than CPU cores on a node: only one core is\n"
     "allocated per node, or per task when asked for more.\n"
     "\n"
     "No value needed -- this is a flag.",
     true},
    {"container", "Container", "OCI container image",
     "Runs the job inside an OCI container. The value is the path of\n"
     "an unpacked OCI bundle, or an image reference that the site's\n"
     "container runtime can fetch.\n"
     "\n"
     "Example: --container=docker://docker.io/library/ubuntu:22.04",
     false},
    {"spread-job", "Spread Job", "Spread tasks evenly across nodes",
     "Spreads the job over as many nodes as possible, placing its\n"
     "tasks evenly instead of filling one node first.\n"
     "\n"
     "No value needed -- this is a flag.",
     true},
    {"hint", "CPU Hint", "CPU binding performance hint",
     "Tells Slurm how to place tasks on cores:\n"
     "  compute_bound, memory_bound, multithread, nomultithread.\n"
     "\n"
     "Example: --hint=nomultithread",
     false},
    {"open-mode", "Open Mode", "Output file open mode",
     "How the output and error files are opened: truncate (start\n"
     "empty) or append (keep what a previous run wrote, useful for\n"
     "requeued jobs).\n"
     "\n"
     "Example: --open-mode=append",
     false},
    {"distribution", "Distribution", "Task distribution method",
     "How tasks are laid out over nodes and sockets:\n"
     "block, cyclic, plane=<n> or arbitrary, optionally followed by\n"
     ":block or :cyclic for the sockets.\n"
     "\n"
     "Example: --distribution=cyclic:block",
     false},
    {"test-only", "Test Only", "Validate without submitting",
     "Checks the request and estimates when the job would start,\n"
     "without submitting anything.\n"
     "\n"
     "No value needed -- this is a flag.",
     true},
    {"_mode", "Mode", "sbatch (batch) or srun (interactive)",
     "Choose between batch (sbatch) and interactive (srun) submission.\n"
     "\n"
     "sbatch: Submits a batch script for later execution. The script\n"
     "runs unattended and output is captured to files.\n"
     "\n"
     "srun: Launches an interactive session on allocated resources.\n"
     "Useful for debugging, testing, and interactive work.",
     false},
    {"_script-path", "Script Path", "Path to the batch script file",
     "A script or program the job runs after the module loads,\n"
     "exports and init commands. It becomes the last line of the\n"
     "generated script. Leave it empty when the init commands are\n"
     "the whole job.\n"
     "\n"
     "  ./run_experiment.sh",
     false},
    {"_modules", "Module Loads", "Software modules to load before the job runs",
     "Environment modules loaded at the start of the job, one name per\n"
     "line. Each line becomes a 'module load' command.\n"
     "\n"
     "  gcc/12.2\n"
     "  openmpi",
     false},
    {"_env-vars", "Environment Variables", "Custom environment variables set before execution",
     "Variables exported before the job's commands run, one KEY=VALUE\n"
     "per line. Each line becomes an 'export' command.\n"
     "\n"
     "  OMP_NUM_THREADS=8\n"
     "  DATA_DIR=/scratch/data",
     false},
    {"_init-cmds", "Init Commands", "Shell commands executed before the main script",
     "Shell commands run after the module loads and exports, one per\n"
     "line, exactly as written. Without a script path they are the\n"
     "job itself.\n"
     "\n"
     "  cd $SLURM_SUBMIT_DIR\n"
     "  srun ./my_program",
     false},
}};

const ParamInfo* param_info(std::string_view key) {
    // A linear scan in table order with an exact, case-sensitive comparison. A key is looked up
    // without its dashes: "partition" is found, "--partition" is not.
    for (const ParamInfo& info : PARAM_CATALOGUE)
        if (info.key == key) return &info;
    // Unknown keys, including the empty string, give nullptr, so callers must check the result
    // before reading help or labels.
    return nullptr;
}

}  // namespace kelvane
