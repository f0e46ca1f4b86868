// The splitter's block classifiers and the job list read piece by piece.
// Every classifier this processor has must give the masks of the scalar
// one on the input's bytes; and the job list read while the answer comes
// in (cut at points drawn from the input) must give what the tree reader
// gives for the whole text, as must the same read repeated (rows kept).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "slurm_api/json_split.h"
#include "slurm_api/parsers.h"
#include "slurm_api/squeue_fast.h"

namespace {

using namespace kelvane;

void compare_classifiers(const std::string& text) {
    using split_blocks::BLOCK;
    using split_blocks::Classifier;
    const size_t blocks = text.size() / BLOCK;
    if (blocks == 0) return;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<split_blocks::BlockMasks> want(blocks), got(blocks);
    split_blocks::classify(Classifier::Scalar, p, blocks, want.data());
    for (Classifier kind : {Classifier::Sse2, Classifier::Avx2, Classifier::Avx512}) {
        if (!split_blocks::classify(kind, p, blocks, got.data())) continue;
        if (got != want) __builtin_trap();
        for (size_t b = 0; b < blocks; ++b)
            if (split_blocks::commas(kind, p + b * BLOCK) != split_blocks::commas(Classifier::Scalar, p + b * BLOCK))
                __builtin_trap();
    }
}

// The answer read up to `end`, in one buffer with room after it that
// doubles when it runs short, as a command's output buffer does: each
// byte is copied a bounded number of times, and the text moves now and then.
void grow_to(std::string& read, const std::string& text, size_t end) {
    const size_t want = end + squeue_reader_padding();
    if (read.capacity() < want) read.reserve(std::max(want, 2 * read.capacity()));
    read.append(text, read.size(), end - read.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    compare_classifiers(text);

    const int64_t now = 1800000000;
    const auto want = jobs_from_squeue_json(text, "root", now);
    static SqueueReader reader;
    std::minstd_rand rng(uint32_t(size) * 2654435761u + (size ? data[size / 2] : 0u));
    for (int round = 0; round < 2; ++round) {
        std::string read;
        OutputConsumer& consumer = reader.start("root", now);
        for (size_t cut = rng() % 64; cut < text.size(); cut += 1 + rng() % 512) {
            grow_to(read, text, cut);
            consumer.take(read, false);
        }
        grow_to(read, text, text.size());
        consumer.take(read, true);
        if (reader.finish(read, "root", now) != want) __builtin_trap();
    }
    return 0;
}
