#include "slurm_api/job_steps.h"

#include <string_view>
#include <unordered_map>

#include "text.h"
#include "values.h"

namespace kelvane {

std::vector<HistoryRow> merge_job_steps(std::vector<HistoryRow> rows) {
    std::vector<HistoryRow> jobs;
    std::vector<const HistoryRow*> steps;
    jobs.reserve(rows.size());
    for (const HistoryRow& row : rows) {
        if (row.job_id.find('.') == std::string::npos) jobs.push_back(row);
        else steps.push_back(&row);
    }
    // The later of two jobs with one id is the one that receives steps.
    std::unordered_map<std::string_view, size_t> index;
    for (size_t i = 0; i < jobs.size(); ++i) index[jobs[i].job_id] = i;

    for (const HistoryRow* step : steps) {
        std::string_view parent = std::string_view(step->job_id).substr(0, step->job_id.find('.'));
        auto it = index.find(parent);
        if (it == index.end()) continue;
        HistoryRow& job = jobs[it->second];
        if (auto step_kib = mem_kib(step->max_rss)) {
            auto job_kib = mem_kib(job.max_rss);
            if (!job_kib || *step_kib > *job_kib) job.max_rss = step->max_rss;
        }
        if (text::trim(job.total_cpu).empty() && !text::trim(step->total_cpu).empty())
            job.total_cpu = step->total_cpu;
    }
    return jobs;
}

}  // namespace kelvane
