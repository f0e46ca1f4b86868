// The splitter's block classifiers and the job list read piece by piece.
// Every classifier this processor has must give the masks of the scalar
// one on the input's bytes; and the job list read while the answer comes
// in (cut at points drawn from the input) must give what the tree reader
// gives for the whole text, as must the same read repeated (rows kept).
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

// The text with room after it, as a command's output buffer has.
std::string padded(const std::string& text) {
    std::string s(text);
    s.reserve(s.size() + squeue_reader_padding());
    return s;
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
        OutputConsumer& consumer = reader.start("root", now);
        for (size_t cut = rng() % 64; cut < text.size(); cut += 1 + rng() % 512)
            consumer.take(padded(text.substr(0, cut)), false);
        const std::string whole = padded(text);
        consumer.take(whole, true);
        if (reader.finish(whole, "root", now) != want) __builtin_trap();
    }
    return 0;
}
