#include "slurm_api/squeue_fast.h"

#include <simdjson.h>

#include "slurm_api/parsers.h"

namespace kelvane {
namespace {

namespace dom = simdjson::dom;

constexpr size_t KEEP_CAPACITY = size_t{16} << 20;

// A copy as the tree reader would hold it: a non-negative integer is
// unsigned there, while simdjson gives INT64 for any integer that fits.
Json to_tree_json(dom::element e) {
    switch (e.type()) {
        case dom::element_type::OBJECT: {
            Json out = Json::object();
            for (auto field : dom::object(e)) out[std::string(field.key)] = to_tree_json(field.value);
            return out;
        }
        case dom::element_type::ARRAY: {
            Json out = Json::array();
            for (auto v : dom::array(e)) out.push_back(to_tree_json(v));
            return out;
        }
        case dom::element_type::STRING: return Json(std::string(std::string_view(e)));
        case dom::element_type::INT64: {
            auto v = int64_t(e);
            return v >= 0 ? Json(static_cast<uint64_t>(v)) : Json(v);
        }
        case dom::element_type::UINT64: return Json(uint64_t(e));
        case dom::element_type::DOUBLE: return Json(double(e));
        case dom::element_type::BOOL: return Json(bool(e));
        case dom::element_type::NULL_VALUE: break;
    }
    return Json(nullptr);
}

// The last member named `name` (the tree reader keeps the last of
// duplicate names too).
bool last_member(dom::object object, std::string_view name, dom::element& out) {
    bool found = false;
    for (auto field : object)
        if (field.key == name) {
            out = field.value;
            found = true;
        }
    return found;
}

JobMembers members_of(dom::object job, const std::string& user, bool& other_user) {
    JobMembers m;
    other_user = false;
    for (auto field : job) {
        std::string_view k = field.key;
        std::optional<Json>* slot = nullptr;
        switch (k.size()) {
            case 4: slot = k == "name" ? &m.name : k == "time" ? &m.time : nullptr; break;
            case 5: slot = k == "nodes" ? &m.nodes : nullptr; break;
            case 6: slot = k == "job_id" ? &m.job_id : nullptr; break;
            case 8: slot = k == "end_time" ? &m.end_time : nullptr; break;
            case 9:
                if (k == "job_state") slot = &m.job_state;
                else if (k == "partition") slot = &m.partition;
                else if (k == "user_name") {
                    std::string_view owner;
                    other_user = field.value.get_string().get(owner) == simdjson::SUCCESS && owner != user;
                }
                break;
            case 10:
                if (k == "start_time") slot = &m.start_time;
                else if (k == "node_count") slot = &m.node_count;
                break;
            case 12:
                if (k == "state_reason") slot = &m.state_reason;
                else if (k == "array_job_id") slot = &m.array_job_id;
                break;
            case 13: slot = k == "array_task_id" ? &m.array_task_id : nullptr; break;
            case 17: slot = k == "array_task_string" ? &m.array_task_string : nullptr; break;
            default: break;
        }
        if (slot) *slot = to_tree_json(field.value);
    }
    return m;
}

std::optional<std::vector<Job>> read_jobs(dom::parser& parser, const std::string& text, const std::string& user,
                                          int64_t now) {
    dom::element doc;
    // Reads in place when the capacity leaves room for the padding. What
    // simdjson refuses (also valid JSON beyond its limits: integers wider
    // than 64 bits, deep nesting) is left to the tree reader to decide.
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) return jobs_from_squeue_json(text, user, now);
    std::vector<Job> jobs;
    dom::object top;
    dom::element list_element;
    dom::array list;
    if (doc.get_object().get(top) != simdjson::SUCCESS || !last_member(top, "jobs", list_element) ||
        list_element.get_array().get(list) != simdjson::SUCCESS)
        return jobs;
    jobs.reserve(list.size());
    for (dom::element e : list) {
        dom::object job;
        if (e.get_object().get(job) != simdjson::SUCCESS) {
            jobs.push_back(job_from_json(Json(nullptr), now));
            continue;
        }
        bool other_user = false;
        JobMembers m = members_of(job, user, other_user);
        if (!other_user) jobs.push_back(job_from_members(m, now));
    }
    return jobs;
}

}  // namespace

struct SqueueReader::Impl {
    dom::parser parser;
};

SqueueReader::SqueueReader() : impl_(std::make_unique<Impl>()) {}
SqueueReader::~SqueueReader() = default;

size_t squeue_reader_padding() { return simdjson::SIMDJSON_PADDING; }

std::optional<std::vector<Job>> SqueueReader::read(const std::string& text, const std::string& user, int64_t now) {
    auto result = read_jobs(impl_->parser, text, user, now);
    // The buffers are kept for the next refresh, which is most likely of the
    // same size (fresh memory costs more than the parse itself); after a far
    // smaller answer, those of a huge one are given back.
    const size_t keep = std::max(KEEP_CAPACITY, 4 * text.size());
    if (impl_->parser.capacity() > keep && impl_->parser.allocate(text.size()) != simdjson::SUCCESS) {
    }
    return result;
}

}  // namespace kelvane
