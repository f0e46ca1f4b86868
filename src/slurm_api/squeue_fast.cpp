#include "slurm_api/squeue_fast.h"

#include <simdjson.h>

#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>

#include "slurm_api/command.h"
#include "slurm_api/json_rules.h"
#include "slurm_api/json_split.h"
#include "slurm_api/parsers.h"
#include "text/text.h"

namespace kelvane {
namespace {

namespace dom = simdjson::dom;

static_assert(simdjson::SIMDJSON_PADDING <= OUTPUT_PADDING, "a command's output is read in place");

// The small parser's first room, and the most it keeps after a read.
constexpr size_t SMALL_CAPACITY = size_t{64} << 10;
constexpr size_t KEEP_CAPACITY = size_t{16} << 20;
// Nesting allowed inside one array element: the whole text may nest 1024
// deep (as the tree reader allows), and an element sits inside the root
// object and its array. A deeper element is left to read_whole.
constexpr size_t MEMBER_MAX_DEPTH = 1022;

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

// What one element of the answer's "errors" array says: its description,
// else its error text, else the element as compact JSON.
std::string error_text(const Json& e) {
    if (e.is_object())
        for (const char* name : {"description", "error"}) {
            const auto m = e.find(name);
            if (m != e.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
                return m->get<std::string>();
        }
    return compact_json(e);
}

// The errors an answer reports, "; " between them; none when there are
// none. At most MAX_ERRORS are told.
constexpr size_t MAX_ERRORS = 8;
// Elements of an array after which room is made for the last answer's rows.
constexpr size_t ROOM_AFTER = 64;
// Rows up to which the room for them grows four times over (see take).
constexpr size_t FOURFOLD_UNTIL = size_t{1} << 18;
// Memory a simdjson parser takes per byte of its capacity: its tape (8),
// structural indexes (4) and string buffer (5/3).
constexpr size_t PARSER_BYTES_PER_BYTE = 14;
// The largest element parsed on its own (a real job is a few kilobytes):
// a larger one stops the reading through the window.
constexpr size_t ELEMENT_MOST = size_t{16} << 20;

// Heap bytes of a row's texts beyond the row itself, for the count of what
// an answer holds.
size_t text_heap(const Job& job) {
    static const size_t in_place = std::string().capacity();
    size_t n = 0;
    for (const std::string* s :
         {&job.job_id, &job.name, &job.partition, &job.state, &job.elapsed, &job.node_count, &job.state_reason})
        if (s->capacity() > in_place) n += s->capacity() + 1;
    return n;
}

template <class T>
size_t room_of(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}
template <class Each>
std::optional<std::string> errors_text(size_t count, Each each_text) {
    if (count == 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < std::min(count, MAX_ERRORS); ++i) {
        std::string t = each_text(i);
        if (t.empty()) continue;
        if (!out.empty()) out += "; ";
        out += t;
    }
    if (out.empty()) out = "an error without a message";
    return out;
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

// The members a row is made of, as simdjson's tree holds them: the last of
// each name (the tree reader keeps the last of duplicate names too).
struct DomMembers {
    std::optional<dom::element> job_id, name, partition, job_state, time, start_time, end_time, node_count, nodes,
        state_reason, array_job_id, array_task_id, array_task_string;
};

DomMembers members_of(dom::object job, const std::string& user, bool& other_user) {
    DomMembers m;
    other_user = false;
    for (auto field : job) {
        std::string_view k = field.key;
        std::optional<dom::element>* slot = nullptr;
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
        if (slot) *slot = field.value;
    }
    return m;
}

std::optional<Json> tree_copy(const std::optional<dom::element>& e) {
    return e ? std::optional<Json>(to_tree_json(*e)) : std::nullopt;
}

// The value of the last member `name` of an object value; none for any
// other value.
std::optional<dom::element> dom_member(dom::element e, std::string_view name) {
    dom::object object;
    dom::element found;
    if (e.get_object().get(object) != simdjson::SUCCESS || !last_member(object, name, found)) return std::nullopt;
    return found;
}

// json_text of the value, read from simdjson's tree: the shapes Slurm
// prints at once, any other through a copy for the tree rules.
std::string dom_text(dom::element e) {
    switch (e.type()) {
        case dom::element_type::STRING: {
            const auto s = std::string_view(e);
            return s == "(null)" ? std::string() : std::string(s);
        }
        case dom::element_type::INT64: return std::to_string(int64_t(e));
        case dom::element_type::UINT64: return std::to_string(uint64_t(e));
        case dom::element_type::NULL_VALUE: return {};
        case dom::element_type::BOOL: return bool(e) ? "true" : "false";
        case dom::element_type::OBJECT: {
            const auto infinite = dom_member(e, "infinite");
            if (infinite && infinite->is_bool() && bool(*infinite)) return "UNLIMITED";
            if (const auto number = dom_member(e, "number")) return dom_text(*number);
            break;
        }
        default: break;
    }
    return json_text(to_tree_json(e));
}

std::string dom_text(const std::optional<dom::element>& e) { return e ? dom_text(*e) : std::string(); }

// A count that is given (see given_count in the tree rules): a
// non-negative integer other than NO_VAL, plain or as the "number" of a
// number object whose "set" is true.
std::optional<uint64_t> dom_count(std::optional<dom::element> e) {
    if (e && e->is_object()) {
        const auto set = dom_member(*e, "set");
        if (!set || !set->is_bool() || !bool(*set)) return std::nullopt;
        e = dom_member(*e, "number");
    }
    uint64_t n = 0;
    if (e && e->type() == dom::element_type::UINT64) n = uint64_t(*e);
    else if (e && e->type() == dom::element_type::INT64 && int64_t(*e) >= 0) n = uint64_t(int64_t(*e));
    else return std::nullopt;
    return n != NO_VAL ? std::optional<uint64_t>(n) : std::nullopt;
}

// json_number of the value: a number, a float literal string, or an
// object's "number".
std::optional<double> dom_number(const std::optional<dom::element>& e) {
    if (!e) return std::nullopt;
    switch (e->type()) {
        case dom::element_type::INT64: return double(int64_t(*e));
        case dom::element_type::UINT64: return double(uint64_t(*e));
        case dom::element_type::DOUBLE: return double(*e);
        case dom::element_type::STRING: return text::parse_float(std::string_view(*e));
        case dom::element_type::OBJECT: return dom_number(dom_member(*e, "number"));
        default: return std::nullopt;
    }
}

// The id shown for the job (see shown_job_id).
std::string dom_job_id(const DomMembers& m) {
    if (const auto array = dom_count(m.array_job_id); array && *array > 0) {
        if (const auto task = dom_count(m.array_task_id)) return std::to_string(*array) + "_" + std::to_string(*task);
        const std::string tasks = dom_text(m.array_task_string);
        if (!tasks.empty()) return std::to_string(*array) + "_[" + tasks + "]";
    }
    return dom_text(m.job_id);
}

// job_state_text of the job: a string as it is, else an array's first
// element when that is a string, else "UNKNOWN".
std::string dom_state(const std::optional<dom::element>& state) {
    if (state) {
        std::string_view s;
        if (state->get_string().get(s) == simdjson::SUCCESS) return std::string(s);
        dom::array list;
        if (state->get_array().get(list) == simdjson::SUCCESS && list.size() != 0 &&
            list.at(0).get_string().get(s) == simdjson::SUCCESS)
            return std::string(s);
    }
    return "UNKNOWN";
}

// Whether the job's last "user_name" is a string other than `user`.
bool other_users(dom::object job, const std::string& user) {
    bool other = false;
    for (auto field : job) {
        std::string_view owner;
        if (field.key == "user_name") other = field.value.get_string().get(owner) == simdjson::SUCCESS && owner != user;
    }
    return other;
}

// What one element of an array gave: its row, or that it is another
// user's job; and what the row's run time depends on when it is reckoned
// from the clock.
struct RowFacts {
    bool other_user = false;
    bool from_clock = false;  // no "time" member: the run time moves with `now`
    std::optional<double> start, end;

    // The run time as of `now`, reckoned from the start and end.
    std::string elapsed_at(int64_t now) const {
        const auto secs = elapsed_since_start(start, end, now);
        return secs ? hms_text(*secs) : "";
    }
};
struct ElementRow : RowFacts {
    Job row;

    // The row as of `now`.
    Job at(int64_t now) const {
        Job job = row;
        if (from_clock) job.elapsed = elapsed_at(now);
        return job;
    }
};

// One element of the "jobs" array read into `row` (left as it is for
// another user's job). Old Slurm lists the whole cluster: when most jobs
// are others' (`others_first`), the owner is looked at before any member
// is copied.
RowFacts read_job_into(dom::element e, const std::string& user, int64_t now, bool others_first, Job& row) {
    RowFacts out;
    dom::object job;
    if (e.get_object().get(job) != simdjson::SUCCESS) {
        row = job_from_json(Json(nullptr), now);
        return out;
    }
    if (others_first && other_users(job, user)) {
        out.other_user = true;
        return out;
    }
    const DomMembers m = members_of(job, user, out.other_user);
    if (out.other_user) return out;
    if (m.time) {
        // A run time printed by Slurm itself (no version this reads does):
        // the tree rules read it.
        JobMembers tree{tree_copy(m.job_id),           tree_copy(m.name),         tree_copy(m.partition),
                        tree_copy(m.job_state),        tree_copy(m.time),         tree_copy(m.start_time),
                        tree_copy(m.end_time),         tree_copy(m.node_count),   tree_copy(m.nodes),
                        tree_copy(m.state_reason),     tree_copy(m.array_job_id), tree_copy(m.array_task_id),
                        tree_copy(m.array_task_string)};
        row = job_from_members(tree, now);
        return out;
    }
    row.job_id = dom_job_id(m);
    row.name = dom_text(m.name);
    row.partition = dom_text(m.partition);
    row.state = dom_state(m.job_state);
    out.from_clock = true;
    out.start = dom_number(m.start_time);
    out.end = dom_number(m.end_time);
    row.elapsed = out.elapsed_at(now);
    row.node_count = dom_text(m.node_count);
    if (row.node_count.empty()) row.node_count = dom_text(m.nodes);
    row.state_reason = dom_text(m.state_reason);
    return out;
}

ElementRow read_job(dom::element e, const std::string& user, int64_t now, bool others_first = false) {
    ElementRow out;
    static_cast<RowFacts&>(out) = read_job_into(e, user, now, others_first, out.row);
    return out;
}

// Adds one element of the "jobs" array as a row, unless it is another
// user's; returns whether it was.
bool add_job(dom::element e, const std::string& user, int64_t now, std::vector<Job>& jobs, bool others_first) {
    const bool other = read_job_into(e, user, now, others_first, jobs.emplace_back()).other_user;
    if (other) jobs.pop_back();
    return other;
}

// A 128-bit key of a text: two 64-bit hashes with seeds of their own,
// worked out side by side in one pass. Each has three lanes that fold a
// 128-bit product of two 8-byte words (one mixed with the hash's key, the
// other with the lane so far) into 64 bits, 48 bytes at a time; then the
// rest and a last fold with the length. Two texts share a key only when
// both hashes collide at once.
__extension__ using Product = unsigned __int128;

constexpr uint64_t K0 = 0xa0761d6478bd642fu, K1 = 0xe7037ed1a0b428dbu, K2 = 0x8ebc6af09c88c6e3u,
                   K3 = 0x589965cc75374cc3u;

uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t fold_mul(uint64_t a, uint64_t b) {
    const Product r = Product{a} * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

uint64_t draw_random() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != sizeof v) {
        static uint64_t counter = 0;
        v = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t(::getpid()) << 32) ^
            fold_mul(++counter, K3);
    }
    return v;
}

// The keys of one hash: drawn once per process, so that whoever writes a
// job's text (a job name, a comment) cannot choose it to share the key of
// another job's text.
struct HashKeys {
    uint64_t seed, k1, k2, k3;
};
HashKeys draw_keys(uint64_t salt) {
    const uint64_t seed = draw_random();
    return {seed ^ salt, fold_mul(seed, K1) | 1, fold_mul(seed ^ K2, K2) | 1, fold_mul(seed ^ K3, K3) | 1};
}
const HashKeys KEYS_A = draw_keys(K0);
const HashKeys KEYS_B = draw_keys(K1);

// One hash's lanes.
struct Lanes {
    uint64_t s0, s1, s2;
    Lanes(const HashKeys& k, size_t n) : s0(k.seed ^ n), s1(s0 ^ K2), s2(s0 ^ K3) {}
    void block(const HashKeys& k, const char* p) {
        s0 = fold_mul(load64(p) ^ k.k1, load64(p + 8) ^ s0);
        s1 = fold_mul(load64(p + 16) ^ k.k2, load64(p + 24) ^ s1);
        s2 = fold_mul(load64(p + 32) ^ k.k3, load64(p + 40) ^ s2);
    }
    uint64_t finish(const HashKeys& k, const char* p, size_t n, size_t size) {
        s0 ^= s1 ^ s2;
        for (; n >= 16; p += 16, n -= 16) s0 = fold_mul(load64(p) ^ k.k1, load64(p + 8) ^ s0);
        uint64_t a = 0, b = 0;
        if (n >= 8) {
            a = load64(p);
            b = load64(p + n - 8);
        } else {
            std::memcpy(&a, p, n);
        }
        return fold_mul(k.k1 ^ size, fold_mul(a ^ k.k2, b ^ s0));
    }
};

// An element's text as a key: its two hashes and its length.
struct TextKey {
    uint64_t a, b;
    size_t size;
    friend bool operator==(const TextKey&, const TextKey&) = default;
};

TextKey text_key(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    Lanes a(KEYS_A, n), b(KEYS_B, n);
    for (; n >= 48; p += 48, n -= 48) {
        a.block(KEYS_A, p);
        b.block(KEYS_B, p);
    }
    return {a.finish(KEYS_A, p, n, text.size()), b.finish(KEYS_B, p, n, text.size()), text.size()};
}

// What the elements of an answer gave, by their text. A refresh finds
// most jobs as they were: an element whose text is the same as one of the
// last answer is neither parsed nor converted again (the same bytes give
// the same row, and were valid JSON then too); only its run time is
// reckoned anew when it follows the clock. The rows are kept in the order
// of the answer, found through a table of their keys (open addressing:
// one look into a small table for most elements). Elements of the same
// text share one place in the table and are chained in their order, so
// that an answer of many equal elements costs no more than one of
// different ones.
class ElementRows {
public:
    size_t size() const { return keys_.size(); }
    void clear() {
        keys_.clear();
        kept_.clear();
        rows_.clear();
        slots_.clear();
        distinct_ = 0;
        texts_ = 0;
    }
    // Bytes held, the room kept included.
    size_t held() const { return room_of(keys_) + room_of(kept_) + room_of(rows_) + room_of(slots_) + texts_; }
    // Room for as many elements and rows as `like` has.
    void reserve_like(const ElementRows& like) {
        keys_.reserve(like.keys_.size());
        kept_.reserve(like.keys_.size());
        rows_.reserve(like.rows_.size());
        slots_.reserve(like.slots_.size());
    }
    void add(const TextKey& key, ElementRow row) {
        const auto at = uint32_t(keys_.size());
        keys_.push_back(key);
        // Another user's job (most of them, on old Slurm) keeps no row.
        kept_.push_back({row.other_user ? NO_ROW : uint32_t(rows_.size()), NONE, false});
        if (!row.other_user) {
            texts_ += text_heap(row.row);
            rows_.push_back(std::move(row));
        }
        if (2 * (distinct_ + 1) > slots_.size()) grow();
        Slot& slot = slots_[find(key)];
        if (slot.first == NONE) {
            slot = {at, at, at};
            ++distinct_;
            return;
        }
        kept_[slot.last].next = at;
        slot.last = at;
        if (slot.untaken == NONE) slot.untaken = at;
    }
    // The row of `key`, moved out (once: each element of the same text
    // gives the row of one element of the last answer, in their order);
    // none when it is not there.
    std::optional<ElementRow> take(const TextKey& key) {
        if (slots_.empty()) return std::nullopt;
        Slot& slot = slots_[find(key)];
        uint32_t at = slot.untaken;
        while (at != NONE && kept_[at].taken) at = kept_[at].next;
        if (at == NONE) {
            slot.untaken = NONE;
            return std::nullopt;
        }
        slot.untaken = kept_[at].next;
        return take_at(at);
    }
    // Gives back the rows not taken from `other` (a read left unfinished).
    void add_untaken(ElementRows& other) {
        for (size_t i = 0; i < other.keys_.size(); ++i)
            if (!other.kept_[i].taken) add(other.keys_[i], other.take_at(i));
    }

private:
    static constexpr uint32_t NO_ROW = UINT32_MAX;
    static constexpr uint32_t NONE = UINT32_MAX;

    ElementRow take_at(size_t at) {
        kept_[at].taken = true;
        if (kept_[at].row != NO_ROW) return std::move(rows_[kept_[at].row]);
        ElementRow other;
        other.other_user = true;
        return other;
    }
    // The slot of `key`: the one that holds it, else the empty one where
    // it goes.
    size_t find(const TextKey& key) const {
        const size_t mask = slots_.size() - 1;
        size_t i = size_t(key.a) & mask;
        while (slots_[i].first != NONE && !(keys_[slots_[i].first] == key)) i = (i + 1) & mask;
        return i;
    }
    // Twice the room for the texts, at least four times as many slots as
    // there are: each text's chain moves as it is.
    void grow() {
        std::vector<Slot> old(std::max<size_t>(64, std::bit_ceil(4 * (distinct_ + 1))));
        std::swap(old, slots_);
        for (const Slot& slot : old)
            if (slot.first != NONE) slots_[find(keys_[slot.first])] = slot;
    }
    struct Kept {
        uint32_t row;   // place in rows_, or NO_ROW
        uint32_t next;  // the next element of the same text, or NONE
        bool taken;
    };
    // One text: its first and last elements, and the first that may not
    // have been taken yet.
    struct Slot {
        uint32_t first = NONE, last = NONE, untaken = NONE;
    };
    std::vector<TextKey> keys_;
    std::vector<Kept> kept_;
    std::vector<ElementRow> rows_;
    std::vector<Slot> slots_;
    size_t distinct_ = 0;  // texts in slots_
    size_t texts_ = 0;     // heap bytes of the rows' texts (as added)
};

// The whole document as one simdjson tree: the reader for what the member
// by member reader cannot take. Its parser lives only as long as the read.
// What simdjson refuses (also valid JSON beyond its limits: integers wider
// than 64 bits, deep nesting) is left to the tree reader to decide.
// The errors of a document the tree reader read: see errors_text.
std::optional<std::string> tree_errors(std::string_view text) {
    const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    const Json* errors = doc.is_object() ? json_member(doc, "errors") : nullptr;
    if (!errors || !errors->is_array()) return std::nullopt;
    return errors_text(errors->size(), [&](size_t i) { return error_text((*errors)[i]); });
}

std::optional<std::vector<Job>> read_whole(std::string_view text, const std::string& user, int64_t now,
                                           std::optional<std::string>& errors) {
    errors.reset();
    dom::parser parser;
    dom::element doc;
    if (parser.parse(text.data(), text.size(), false).get(doc) != simdjson::SUCCESS) {
        auto jobs = jobs_from_squeue_json(text, user, now);
        if (jobs) errors = tree_errors(text);
        return jobs;
    }
    std::vector<Job> jobs;
    dom::object top;
    if (doc.get_object().get(top) != simdjson::SUCCESS) return jobs;
    dom::element errors_element;
    dom::array error_list;
    if (last_member(top, "errors", errors_element) && errors_element.get_array().get(error_list) == simdjson::SUCCESS)
        errors = errors_text(error_list.size(), [&](size_t i) { return error_text(to_tree_json(error_list.at(i))); });
    dom::element list_element;
    dom::array list;
    if (!last_member(top, "jobs", list_element) || list_element.get_array().get(list) != simdjson::SUCCESS) return jobs;
    jobs.reserve(list.size());
    size_t others = 0, taken = 0;
    for (dom::element e : list) others += add_job(e, user, now, jobs, 2 * others > taken++);
    return jobs;
}

// Reads the document array element by element: the text is split into the
// elements of the root object's arrays and a small skeleton (json_split.h),
// and each element is parsed on its own by the small parser as soon as it
// is found, which so checks the whole text. Each element is read as a job
// until the skeleton tells which array is "jobs". result() is none when
// anything is unusual (not an object, an error anywhere): read_whole then
// decides, so both readers agree on every text.
class ElementReader {
public:
    // `expected`: rows to make room for at once (the last answer's number).
    // `next`: where the rows are remembered for the next answer, if they are.
    // `owner`: the consumer whose stop ends the read between two elements.
    ElementReader(dom::parser& small, std::string user, int64_t now, size_t expected, ElementRows& last,
                  ElementRows* next, const OutputConsumer& owner)
        : small_(small),
          owner_(owner),
          last_(last),
          next_(next),
          user_(std::move(user)),
          now_(now),
          expected_(expected),
          splitter_([this](size_t array, std::string_view element) { return take(array, element); }) {}
    ElementReader(const ElementReader&) = delete;
    ElementReader& operator=(const ElementReader&) = delete;

    // The text so far (see RootArraySplitter::feed).
    bool feed(std::string_view text, bool complete) { return splitter_.feed(text, complete); }
    // Bytes at the start of the text last fed that are no longer needed.
    size_t release() { return splitter_.release(); }
    // Bytes held: the rows so far and the skeleton, with their room.
    size_t held() const {
        size_t n = splitter_.held() + texts_ + room_of(rows_) + room_of(counts_) + room_of(firsts_);
        for (const auto& rows : rows_) n += room_of(rows);
        return n;
    }

    // Once the complete text was fed; `skeleton_parser` parses the
    // skeleton, which is small (the text less the elements).
    std::optional<std::vector<Job>> result(dom::parser& skeleton_parser, std::optional<std::string>& errors) {
        errors.reset();
        auto skeleton_text = splitter_.take_skeleton();
        if (!skeleton_text) return std::nullopt;
        dom::element skeleton;
        dom::object top;
        if (skeleton_parser.parse(*skeleton_text).get(skeleton) != simdjson::SUCCESS ||
            skeleton.get_object().get(top) != simdjson::SUCCESS)
            return std::nullopt;
        // The last "jobs" counts, as in the tree reader: the n-th array
        // member; so does the last "errors".
        std::optional<size_t> jobs_array, errors_array;
        size_t arrays = 0, elements = 0;
        for (auto field : top) {
            dom::array array;
            const bool is_array = field.value.get_array().get(array) == simdjson::SUCCESS;
            if (field.key == "jobs") jobs_array = is_array ? std::optional<size_t>(arrays) : std::nullopt;
            if (field.key == "errors") errors_array = is_array ? std::optional<size_t>(arrays) : std::nullopt;
            if (!is_array) continue;
            const size_t found = arrays < counts_.size() ? counts_[arrays] : 0;
            if (array.size() != found) return std::nullopt;
            elements += found;
            ++arrays;
        }
        size_t taken = 0;
        for (size_t n : counts_) taken += n;
        if (taken != elements) return std::nullopt;
        if (errors_array) read_errors(*errors_array, errors);
        if (!jobs_array || *jobs_array >= rows_.size()) return std::vector<Job>{};
        return std::move(rows_[*jobs_array]);
    }

private:
    // The errors array's message, from what its first elements said.
    void read_errors(size_t array, std::optional<std::string>& errors) const {
        if (array >= counts_.size() || counts_[array] == 0) return;
        const auto& said = firsts_[array];
        errors = errors_text(counts_[array], [&](size_t i) { return i < said.size() ? said[i] : ""; });
    }

    bool take(size_t array, std::string_view element) {
        // The command was stopped: the read fails here, whatever is left.
        if (owner_.stopped()) return false;
        if (array >= rows_.size()) {
            rows_.resize(array + 1);
            counts_.resize(array + 1);
            firsts_.resize(array + 1);
        }
        // Room for the rows at once in the array that turns out long; with
        // no last answer to go by, room four times over whenever it is full:
        // fresh memory costs a page fault per page touched, and growing by
        // four touches a third more than the rows take where doubling
        // touches twice as much (room never written to is never touched).
        // Past 262,144 rows it doubles, so that the room taken and never
        // used stays within what the rows themselves take.
        std::vector<Job>& rows = rows_[array];
        if (counts_[array] == ROOM_AFTER) rows.reserve(expected_);
        if (rows.size() == rows.capacity() && rows.size() >= ROOM_AFTER)
            rows.reserve(rows.size() * (rows.size() < FOURFOLD_UNTIL ? 4 : 2));
        // What the first elements of each array would say as errors: one of
        // the arrays may be "errors", which the skeleton tells only at the end.
        if (counts_[array] < MAX_ERRORS) {
            dom::element parsed;
            if (!parse_small(element, parsed)) return false;
            firsts_[array].push_back(error_text(to_tree_json(parsed)));
            texts_ += firsts_[array].back().capacity();
        }
        ++counts_[array];
        // Once most jobs were others', look at the owner first.
        const bool others_first = 2 * others_ > taken_++;
        if (!next_) {
            // Nothing to match or remember: the row is made in its place.
            dom::element parsed;
            if (!parse_small(element, parsed)) return false;
            const bool other = add_job(parsed, user_, now_, rows, others_first);
            if (!other) texts_ += text_heap(rows.back());
            others_ += other;
            return true;
        }
        const TextKey key = text_key(element);
        std::optional<ElementRow> known = last_.take(key);
        if (!known) {
            dom::element parsed;
            if (!parse_small(element, parsed)) return false;
            known = read_job(parsed, user_, now_, others_first);
        }
        if (known->other_user) {
            ++others_;
        } else {
            rows.push_back(known->at(now_));
            texts_ += text_heap(rows.back());
        }
        next_->add(key, std::move(*known));
        return true;
    }

    // In place: the text's padding lies after its last element. An element
    // far larger than any job is not parsed here (its parser would take
    // many times its size).
    bool parse_small(std::string_view element, dom::element& parsed) {
        return element.size() <= ELEMENT_MOST &&
               small_.parse(element.data(), element.size(), false).get(parsed) == simdjson::SUCCESS;
    }

    dom::parser& small_;
    const OutputConsumer& owner_;
    ElementRows& last_;  // of the last answer, taken out as found again
    ElementRows* next_;  // of this answer
    std::string user_;
    int64_t now_;
    size_t expected_;
    size_t taken_ = 0;                              // elements so far
    size_t others_ = 0;                             // of them, other users' jobs
    std::vector<std::vector<Job>> rows_;            // per array of the root object
    std::vector<size_t> counts_;                    // elements per array
    std::vector<std::vector<std::string>> firsts_;  // per array, what its first elements say as errors
    size_t texts_ = 0;                              // heap bytes of the rows' texts
    RootArraySplitter splitter_;
};

}  // namespace

struct SqueueReader::Impl : OutputConsumer {
    dom::parser small;
    dom::parser skeleton;
    std::optional<ElementReader> streaming;    // the read under way while the answer comes in
    std::optional<std::vector<Job>> streamed;  // its result, once the whole answer came
    std::optional<std::string> streamed_errors;
    std::optional<std::string> errors;         // what the last answer's "errors" array said
    size_t last_rows = 0;                      // rows of the last answer: room made at once for the next
    ElementRows last_elements, next_elements;  // see ElementRows
    std::string elements_user;                 // whose jobs they tell apart
    // Rows are remembered from the second read on: the first, made while
    // the user waits for the first rows, pays nothing for it.
    bool read_before = false;
    size_t handed = 0;         // bytes of the text last handed to take()
    bool let_go = false;       // the stream under way let text go
    bool needs_whole = false;  // it failed after that
    ReadPath path = ReadPath::Whole;

    ElementReader& begin(std::optional<ElementReader>& reader, const std::string& user, int64_t now) {
        // What a read left unfinished took out is given back.
        if (next_elements.size() != 0) {
            next_elements.add_untaken(last_elements);
            std::swap(last_elements, next_elements);
            next_elements.clear();
        }
        if (user != elements_user) last_elements.clear();
        elements_user = user;
        next_elements.reserve_like(last_elements);
        return reader.emplace(small, user, now, last_rows, last_elements, read_before ? &next_elements : nullptr,
                              *this);
    }
    // After a read: its elements are the ones the next answer is matched to.
    void end_read() {
        read_before = true;
        std::swap(last_elements, next_elements);
        next_elements.clear();
    }

    std::optional<std::vector<Job>> remember(std::optional<std::vector<Job>> jobs) {
        if (jobs) last_rows = jobs->size();
        return jobs;
    }

    bool small_ready() {
        return small.max_depth() == MEMBER_MAX_DEPTH ||
               small.allocate(SMALL_CAPACITY, MEMBER_MAX_DEPTH) == simdjson::SUCCESS;
    }
    // One huge element or skeleton (no real answer has one) does not keep
    // its memory.
    void release_small() {
        if (small.capacity() > KEEP_CAPACITY && small.allocate(SMALL_CAPACITY, MEMBER_MAX_DEPTH) != simdjson::SUCCESS)
            small = dom::parser();
        if (skeleton.capacity() > KEEP_CAPACITY) skeleton = dom::parser();
    }
    void take(std::string_view text, bool complete) override {
        handed = text.size();
        if (!streaming) return;
        if (!streaming->feed(text, complete)) {
            streaming.reset();
            return;
        }
        if (complete) streamed = streaming->result(skeleton, streamed_errors);
    }
    // The answer is read through a window: what the splitter is done with
    // goes. Once the stream failed after letting some go, the rest is of no
    // use either (the answer has to be read again whole); so it is once the
    // text kept for a read of it whole grows too large for one.
    size_t release() override {
        if (!streaming) {
            let_go = let_go || handed > SQUEUE_WHOLE_TEXT_MOST;
            return let_go ? handed : 0;
        }
        const size_t n = streaming->release();
        let_go = let_go || n != 0;
        return n;
    }
    // simdjson checks the UTF-8 of every element and of the skeleton: an
    // answer read whole was valid throughout.
    bool checks_utf8() const override { return true; }
    bool found_valid_utf8() const override { return streamed.has_value(); }
    // This answer's rows, both as read and as remembered for the next, and
    // the parsers.
    size_t held() const override {
        return (streaming ? streaming->held() : 0) + next_elements.held() +
               PARSER_BYTES_PER_BYTE * (small.capacity() + skeleton.capacity());
    }
    // Lets go of what a read that failed built; the rows remembered from
    // earlier answers go too (the next read parses every job).
    void drop() {
        streaming.reset();
        streamed.reset();
        streamed_errors.reset();
        last_elements = {};
        next_elements = {};
        release_small();
    }
};

const std::optional<std::string>& SqueueReader::reported_errors() const { return impl_->errors; }
bool SqueueReader::needs_whole_text() const { return impl_->needs_whole; }

void SqueueReader::drop() { impl_->drop(); }
SqueueReader::ReadPath SqueueReader::last_path() const { return impl_->path; }

SqueueReader::SqueueReader() : impl_(std::make_unique<Impl>()) {}
SqueueReader::~SqueueReader() = default;

size_t squeue_reader_padding() { return simdjson::SIMDJSON_PADDING; }

std::optional<std::vector<Job>> SqueueReader::read_padded(std::string_view text, const std::string& user, int64_t now) {
    impl_->streaming.reset();
    impl_->streamed.reset();
    std::optional<std::vector<Job>> jobs;
    if (impl_->small_ready()) {
        std::optional<ElementReader> reader;
        if (impl_->begin(reader, user, now).feed(text, true)) jobs = reader->result(impl_->skeleton, impl_->errors);
        reader.reset();
        impl_->end_read();
    }
    impl_->release_small();
    impl_->path = jobs ? ReadPath::Elements : ReadPath::Whole;
    if (jobs) return impl_->remember(std::move(jobs));
    return impl_->remember(read_whole(text, user, now, impl_->errors));
}

std::optional<std::vector<Job>> SqueueReader::read(const std::string& text, const std::string& user, int64_t now) {
    if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) return read_padded(text, user, now);
    const simdjson::padded_string padded(text);
    return read_padded(std::string_view(padded.data(), padded.size()), user, now);
}

OutputConsumer& SqueueReader::start(const std::string& user, int64_t now) {
    impl_->streaming.reset();
    impl_->streamed.reset();
    impl_->let_go = false;
    impl_->needs_whole = false;
    impl_->handed = 0;
    if (impl_->small_ready()) impl_->begin(impl_->streaming, user, now);
    return *impl_;
}

std::optional<std::vector<Job>> SqueueReader::finish(std::string_view text, const std::string& user, int64_t now) {
    // The rows read while the answer arrived, if the stream got that far.
    const bool streamed = impl_->streamed.has_value();
    std::vector<Job> jobs;
    if (streamed) {
        jobs = std::move(*impl_->streamed);
        impl_->errors = std::move(impl_->streamed_errors);
    }
    impl_->streamed.reset();
    if (impl_->streaming) {
        impl_->streaming.reset();
        impl_->end_read();
    }
    impl_->release_small();
    if (streamed) {
        impl_->path = ReadPath::Streamed;
        return impl_->remember(std::move(jobs));
    }
    if (impl_->let_go) {
        impl_->needs_whole = true;
        return std::nullopt;
    }
    return read_padded(text, user, now);
}

}  // namespace kelvane
