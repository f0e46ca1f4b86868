// Splitting a large JSON text whose root is an object into the elements of
// its member arrays and a small skeleton, in one pass at memory speed and
// without an index of the whole text, also while the text is still coming
// in, and then through a window: the skeleton is kept as the text goes and
// the text already split can be let go (release()). Nothing is checked
// here: the caller parses the skeleton and each element. When the
// skeleton and every element are valid JSON, so is the whole text (each
// element stands where a 0 stands in the skeleton), and the skeleton's
// member arrays hold exactly the elements, in order.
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

    // Scans `text`, the text so far from where the last release() left it
    // (earlier calls saw a prefix of it, possibly at another address), up
    // to its last whole block of 64 bytes, or to its end when `complete`.
    // False once the text cannot be split: it does not begin (after white
    // space) with "{", a bracket closes more than was opened, or the sink
    // said stop.
    bool feed(std::string_view text, bool complete);
    // After feed(): how many bytes at the start of the text it was handed
    // are no longer needed; the next feed's text begins after them. The
    // skeleton is kept as the text goes, so that a large text can be read
    // through a small window (a few elements).
    size_t release();
    // Bytes the splitter itself holds (the skeleton so far).
    size_t held() const { return skeleton_.capacity() + closing_.capacity(); }
    // Once the complete text was fed: the text with the text of each
    // element handed to the sink replaced by "0" (once: it is moved out).
    std::optional<std::string> take_skeleton();

private:
    // The element that began at element_begin_ ends at `at`: handed to the
    // sink unless it is white space alone.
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

    // Places are counted from the start of the whole text; the text fed
    // begins at origin_.
    ElementSink sink_;
    std::string skeleton_;  // the skeleton up to copied_
    size_t origin_ = 0;
    size_t copied_ = 0;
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

// The classifiers of 64-byte blocks the splitter chooses from when it
// starts (the widest the processor has), each open to tests.
namespace split_blocks {

inline constexpr size_t BLOCK = 64;

// Bit i of each mask stands for byte i of the block. Brackets are folded:
// `open` holds '{' and '[', `close` '}' and ']'.
struct BlockMasks {
    uint64_t quote = 0, backslash = 0, open = 0, close = 0;
    friend bool operator==(const BlockMasks&, const BlockMasks&) = default;
};

enum class Classifier { Scalar, Sse2, Avx2, Avx512 };

// Whether this build and this processor can run `kind`.
bool supported(Classifier kind);
// Classifies `blocks` blocks of 64 bytes at `p` into `out` with `kind`;
// false (nothing done) when it is not supported.
bool classify(Classifier kind, const unsigned char* p, size_t blocks, BlockMasks* out);
// The commas of one block: one byte at a time with Scalar, else as the
// splitter finds them.
uint64_t commas(Classifier kind, const unsigned char* p);

}  // namespace split_blocks

// The whole text at once: the skeleton, or none as feed() says.
std::optional<std::string> split_root_arrays(std::string_view text, const ElementSink& sink);

}  // namespace kelvane
