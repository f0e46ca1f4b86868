/*
 * Checks the composer's parameter catalogue and its form state. It covers catalogue lookup and the
 * shape of each help page, which fields are visible in each mode, how load_params merges a
 * parameter map into the form and its extra parameters, and how an edited preview is read back
 * into the form. Each test builds its own state with new_composer_state, so tests share no state.
 * Several load tests also require the preview to equal generate_script of the resulting state and
 * to be marked unmodified.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "composer/script.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_state.h"
#include "text/text.h"

namespace kelvane {
namespace {

// Lookup is exact and case-sensitive. 'Exclusive' and the bare 'mode' find nothing while '_mode'
// does, and an empty or unknown key such as gpus yields null. A hit is a pointer into
// PARAM_CATALOGUE itself, so it is compared by address with the expected row.
TEST(Catalogue, LookUp) {
    struct Case {
        std::string key;
        int row;  // -1: none
    };
    const Case cases[] = {
        {"partition", 0},  {"exclusive", 17}, {"test-only", 43}, {"_mode", 44}, {"_init-cmds", 48},
        {"Exclusive", -1}, {"", -1},          {"mode", -1},      {"gpus", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const ParamInfo* info = param_info(c.key);
        if (c.row < 0) {
            EXPECT_EQ(info, nullptr);
        } else {
            // The size_t conversion runs only for non-negative rows, so the -1 marker never
            // becomes an index.
            EXPECT_EQ(info, &PARAM_CATALOGUE[size_t(c.row)]);
        }
    }
}

// The help pages are authored text: keep them to the shape the help overlay
// is laid out for.
TEST(Catalogue, HelpPagesHaveTheirShape) {
    // These six keys must be flags, and every other catalogue entry must have is_flag false.
    const std::set<std::string_view> flags = {"exclusive",  "requeue",    "no-requeue",
                                              "overcommit", "spread-job", "test-only"};
    std::set<std::string_view> keys;
    for (size_t row = 0; row < PARAM_CATALOGUE.size(); ++row) {
        const ParamInfo& info = PARAM_CATALOGUE[row];
        SCOPED_TRACE(std::string(info.key));
        // insert(...).second is false when the key was already present, which is how a duplicate
        // shows up.
        EXPECT_TRUE(keys.insert(info.key).second) << "duplicate key";
        EXPECT_EQ(info.is_flag, flags.count(info.key) == 1);
        // Underscore keys must start exactly at CATALOGUE_OPTIONS. With test-only at row 43 and
        // _mode at row 44 in the lookup test, that boundary is 44.
        EXPECT_EQ(info.key.front() == '_', row >= CATALOGUE_OPTIONS);
        const auto lines = text::split_lines(info.long_help);
        // Each page must have 3 to 13 lines and 91 to 402 bytes, with no trailing newline.
        EXPECT_GE(lines.size(), 3u);
        EXPECT_LE(lines.size(), 13u);
        EXPECT_GE(info.long_help.size(), 91u);
        EXPECT_LE(info.long_help.size(), 402u);
        EXPECT_FALSE(text::ends_with(info.long_help, "\n"));
        if (info.is_flag) {
            EXPECT_EQ(lines.back(), "No value needed -- this is a flag.");
        } else if (row < CATALOGUE_OPTIONS && info.key != "gres") {
            EXPECT_TRUE(text::starts_with(lines.back(), "Example: --" + std::string(info.key) + "=")) << lines.back();
        }
    }
    // Two pages are pinned beyond the general rule: the exact ending of mail-user's page and the
    // scheme of container's example.
    EXPECT_TRUE(text::ends_with(param_info("mail-user")->long_help, "@example.org"));
    EXPECT_NE(param_info("container")->long_help.find("Example: --container=docker://"), std::string_view::npos);
    // Every form field's help entry exists.
    for (const FormField& f : FORM_FIELDS) EXPECT_NE(param_info(f.help), nullptr) << f.help;
}

// Switching to srun narrows the visible rows to indices 0 to 7, and switching back restores all
// fifteen. A value set before the switch (SCRIPT) and a default (NAME's my_job) survive both
// switches, because visibility filters indices and leaves values alone.
TEST(ComposerState, VisibleFieldsKeepHiddenValues) {
    ComposerState s = new_composer_state();
    EXPECT_EQ(visible_fields(s).size(), 15u);
    set_field(s, field::SCRIPT, "run.sh");
    load_params(s, {{"mode", "srun"}});
    EXPECT_EQ(visible_fields(s), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    load_params(s, {{"mode", "sbatch"}});
    EXPECT_EQ(visible_fields(s).size(), 15u);
    EXPECT_EQ(field_value(s, field::NAME), "my_job");
    EXPECT_EQ(field_value(s, field::SCRIPT), "run.sh");
}

TEST(ComposerState, FieldAccess) {
    ComposerState s = new_composer_state();
    // field_value returns the stored text as is. trimmed_value, which looks fields up by key,
    // strips whitespace, so a blank time reads as empty.
    set_field(s, field::TIME, " \t ");
    EXPECT_EQ(field_value(s, field::TIME), " \t ");
    EXPECT_EQ(trimmed_value(s, "time"), "");
    // A key missing from values and an out-of-range index such as 99 both read as empty instead of
    // failing.
    s.values.erase("nodes");
    EXPECT_EQ(field_value(s, field::NODES), "");
    EXPECT_EQ(trimmed_value(s, "nodes"), "");
    EXPECT_EQ(field_value(s, 99), "");
}

// next_extra_key advances the iterator past non-matching entries and yields keys with the exact
// 'extra.' prefix, including the bare prefix. 'extrab' lacks the dot and is skipped, and once at
// the end it keeps returning nullopt.
TEST(ComposerState, NextExtraKeyWalksOnlyExtraKeys) {
    const ParamMap m = {{"extra.a", "1"}, {"mode", "x"}, {"extra.", ""}, {"extrab", ""}, {"extra.c", ""}};
    std::set<std::string> seen;
    auto it = m.cbegin();
    while (auto k = next_extra_key(it, m.cend())) seen.insert(*k);
    EXPECT_EQ(seen, (std::set<std::string>{"extra.a", "extra.", "extra.c"}));
    EXPECT_EQ(next_extra_key(it, m.cend()), std::nullopt);
}

// Mode counts as srun only on an exact, case-sensitive match with no padding. An 'extra.' key
// replaces an existing extra in place, keeping its order. A run of repeated prefixes is stripped
// down to the option, and a key made only of prefixes adds nothing.
TEST(LoadParams, MergeRules) {
    struct Case {
        std::string what;
        std::vector<ExtraParam> before;
        ParamMap map;
        std::vector<ExtraParam> after;
        bool srun;
    };
    const Case cases[] = {
        {"srun in capitals stays batch", {}, {{"mode", "SRUN"}}, {}, false},
        {"srun with trailing space stays batch", {}, {{"mode", "srun "}}, {}, false},
        {"exact srun", {}, {{"mode", "srun"}}, {}, true},
        {"extra key replaces in place",
         {{"account", "a"}, {"qos", "q"}},
         {{"extra.account", "b"}},
         {{"account", "b"}, {"qos", "q"}},
         false},
        {"repeated prefix is stripped", {}, {{"extra.extra.qos", "x"}}, {{"qos", "x"}}, false},
        {"bare prefix adds nothing", {{"qos", "q"}}, {{"extra.", "v"}, {"extra.extra.", "w"}}, {{"qos", "q"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposerState s = new_composer_state();
        s.extra_params = c.before;
        load_params(s, c.map);
        EXPECT_EQ(s.extra_params, c.after);
        EXPECT_EQ(s.srun_mode, c.srun);
        // rfind with position 0 is a starts-with test: a result of 0 would mean an 'extra.' key
        // leaked into values.
        for (const auto& [k, v] : s.values) EXPECT_NE(k.rfind("extra.", 0), 0u) << k;
        // After every load the preview is regenerated from the new state and is no longer marked
        // modified.
        EXPECT_EQ(s.preview.text(), generate_script(s));
        EXPECT_FALSE(s.preview_modified);
    }
}

// load_params merges rather than replaces. Fields absent from the map, unknown keys like custom
// and the cursor keep their values, and srun_mode is recomputed from the mode already stored even
// when the map has none. Any edited preview is dropped.
TEST(LoadParams, KeepsWhatTheMapLacks) {
    ComposerState s = new_composer_state();
    set_field(s, field::INIT, "echo keep");
    s.values["mode"] = "srun";
    s.cursor = 9;
    s.preview_modified = true;
    load_params(s, {{"time", "5"}, {"custom", "kept"}});
    EXPECT_EQ(field_value(s, field::INIT), "echo keep");
    EXPECT_EQ(field_value(s, field::TIME), "5");
    EXPECT_EQ(s.values.at("custom"), "kept");
    EXPECT_TRUE(s.srun_mode);  // from the mode already in the form
    EXPECT_EQ(s.cursor, 9u);
    EXPECT_FALSE(s.preview_modified);
}

// Only one memory option survives, decided by what the map names with a non-blank value. Per CPU
// or per GPU clears the form's memory field and drops the other per-unit extra, and memory per
// node drops both per-unit extras. A map naming none, or only a blank, changes nothing, and naming
// both memory and mem-per-cpu keeps both.
TEST(LoadParams, KeepsOneMemoryOption) {
    struct Case {
        std::string what;
        std::vector<ExtraParam> before;  // on top of the form's default memory "4G"
        ParamMap map;
        std::string memory;
        std::vector<ExtraParam> after;
    };
    const Case cases[] = {
        {"memory per CPU clears the default per node",
         {},
         {{"extra.mem-per-cpu", "256M"}},
         "",
         {{"mem-per-cpu", "256M"}}},
        {"memory per node drops memory per CPU and per GPU",
         {{"mem-per-cpu", "1G"}, {"qos", "q"}, {"mem-per-gpu", "2G"}},
         {{"memory", "2G"}},
         "2G",
         {{"qos", "q"}}},
        {"per GPU replaces per CPU",
         {{"mem-per-cpu", "1G"}},
         {{"extra.mem-per-gpu", "8G"}},
         "",
         {{"mem-per-gpu", "8G"}}},
        {"a map without memory leaves the form as it is",
         {{"mem-per-cpu", "1G"}},
         {{"time", "5"}},
         "4G",
         {{"mem-per-cpu", "1G"}}},
        {"a blank value names nothing", {{"mem-per-cpu", "1G"}}, {{"memory", " "}}, " ", {{"mem-per-cpu", "1G"}}},
        {"both named: both kept, for sbatch to judge",
         {},
         {{"memory", "1G"}, {"extra.mem-per-cpu", "1G"}},
         "1G",
         {{"mem-per-cpu", "1G"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposerState s = new_composer_state();
        // The expected memory values in the cases assume this 4G default.
        ASSERT_EQ(field_value(s, field::MEMORY), "4G");
        s.extra_params = c.before;
        load_params(s, c.map);
        EXPECT_EQ(field_value(s, field::MEMORY), c.memory);
        EXPECT_EQ(s.extra_params, c.after);
        EXPECT_EQ(s.preview.text(), generate_script(s));
    }
}

// apply_edited_preview rebuilds the form from the preview text alone. The srun mode set before is
// dropped, a field whose directive is absent (NODES) is emptied, the body line becomes INIT, and
// extras follow the text, so qos disappears and account appears. The text is kept verbatim rather
// than regenerated.
TEST(ApplyEditedPreview, RewritesFormFromText) {
    ComposerState s = new_composer_state();
    load_params(s, {{"mode", "srun"}, {"extra.qos", "hi"}});
    s.preview = new_multiline_textarea("#!/bin/bash\n#SBATCH --time=7\n#SBATCH --account=acc\necho run");
    s.preview_modified = true;
    apply_edited_preview(s);
    EXPECT_FALSE(s.srun_mode);
    EXPECT_EQ(field_value(s, field::TIME), "7");
    EXPECT_EQ(field_value(s, field::NODES), "");  // its line was removed
    EXPECT_EQ(field_value(s, field::INIT), "echo run");
    EXPECT_EQ(s.extra_params, (std::vector<ExtraParam>{{"account", "acc"}}));  // the qos line is gone
    EXPECT_FALSE(s.preview_modified);
    EXPECT_EQ(s.preview.text(), "#!/bin/bash\n#SBATCH --time=7\n#SBATCH --account=acc\necho run");
}

// partition_position returns the first exact match, index 1 for the duplicated b. It is
// case-sensitive and gives nullopt for an empty list.
TEST(PartitionPosition, Exact) {
    const std::vector<std::string> choices = {"a", "b", "b"};
    EXPECT_EQ(partition_position(choices, "b"), 1u);
    EXPECT_EQ(partition_position(choices, "B"), std::nullopt);
    EXPECT_EQ(partition_position({}, ""), std::nullopt);
}

}  // namespace
}  // namespace kelvane
