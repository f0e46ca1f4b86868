// Splitting a large JSON text whose root is an object into the elements of
// its member arrays and a small skeleton, in one pass at memory speed and
// without an index of the whole text, also while the text is still coming
// in. Nothing is checked here: the caller parses the skeleton and each
// element. When the skeleton and every element are valid JSON, so is the
// whole text (each element stands where a 0 stands in the skeleton), and
// the skeleton's member arrays hold exactly the elements, in order.
//
// Pretty-printed text (Slurm's) is split faster: an object element that
// starts on a line of its own is taken to end at the first later line
// that holds, at the same indentation, its closing brace, and the bytes
// in between are not looked at. A raw line break never stands inside a
// valid JSON string, so for valid pretty-printed text that is exact; for
// any other text the element found is not valid JSON on its own, which
// the caller's parse tells.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The text of one element of an array that is a member of the root object
// (white space around it included), with the array's place among those
// arrays (0 for the first). Elements come in the order of the text, each
// as soon as it was found, while it is still in the cache; the view is
// valid only during the call. Returning false stops the split.
using ElementSink = std::function<bool(size_t array, std::string_view element)>;

class RootArraySplitter {
public:
    explicit RootArraySplitter(ElementSink sink) : sink_(std::move(sink)) {}

    // Scans `text`, the whole text so far (earlier calls saw a prefix of
    // it, possibly at another address), up to its last whole block of 64
    // bytes, or to its end when `complete`. False once the text cannot be
    // split: it does not begin (after white space) with "{", a bracket
    // closes more than was opened, or the sink said stop.
    bool feed(std::string_view text, bool complete);
    // Once the complete text was fed: the text with the text of each
    // element handed to the sink replaced by "0".
    std::optional<std::string> skeleton(std::string_view text) const;

private:
    struct Span {
        size_t begin, end;
    };
    void end_element(std::string_view text, size_t at);
    // Scans one block from bit `from` on; the place after an object element's
    // opening brace when the block stopped there to skip the element.
    std::optional<size_t> scan_block(std::string_view text, size_t base, const unsigned char* p, uint64_t opens,
                                     uint64_t closes, uint64_t in_string);
    // After an element's opening brace at `at`: the indentation of its line,
    // when the brace begins a line of its own.
    bool start_skip(std::string_view text, size_t at);
    // The skipped element's closing line searched for in text[skip_from_,
    // end): the place after its closing brace, or none (skip_from_ moved on
    // as far as the search got).
    std::optional<size_t> finish_skip(std::string_view text, size_t end, bool complete);

    ElementSink sink_;
    std::vector<Span> spans_;
    size_t scanned_ = 0;
    size_t arrays_ = 0;
    size_t element_begin_ = 0;   // where the current element begins
    int64_t depth_ = 0;          // of brackets outside strings
    uint64_t escape_carry_ = 0;  // the next block's first character is escaped
    uint64_t string_carry_ = 0;  // all ones while a string runs on into the next block
    bool in_array_ = false;      // the container two levels deep is an array
    bool skipping_ = false;      // inside an element, looking for its closing line
    size_t skip_begin_ = 0;      // just after the skipped element's opening brace
    size_t skip_from_ = 0;       // where the search for its closing line goes on
    bool skip_off_ = false;      // an element had no closing line: no more skipping
    std::string closing_;        // "\n", the element's indentation, "}"
    bool started_ = false;       // the "{" at the start was seen
    bool complete_ = false;
    bool failed_ = false;
};

// The whole text at once: the skeleton, or none as feed() says.
std::optional<std::string> split_root_arrays(std::string_view text, const ElementSink& sink);

}  // namespace kelvane
