// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "config/DescriptionCache.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "ini_test_support.h"
#include "platform/AppState.h"
#include "platform/Resources.h"

namespace {

using uafw::test::DescribeDocument;

constexpr int kFirstDescription = 2030;
constexpr int kLastDescription = 2035;

std::string BuiltIn(int id) {
    return std::string(uafw::ResourceText("ICINI", id));
}

class BuiltInDescriptions : public ::testing::Test {
protected:
    void SetUp() override { g_nIniType = 0; }
    void TearDown() override { g_nIniType = 0; }
};

// A run searches the description of a chip more than once (start-up, the device flow with a fresh
// catalogue per try, the command line again for the image): each text is parsed only the first
// time.
TEST_F(BuiltInDescriptions, EachTextIsParsedOncePerRun) {
    CICTypeIni startUp;
    startUp.ListIniNames();
    startUp.SelectIni();
    startUp.ReadChipTypeInfo();
    int found = 0;
    for (int search = 0; search < 3; ++search) {
        for (int position = 0; position < startUp.IniNameCount(); ++position) {
            CICTypeIni tried;
            tried.ListIniNames();
            found += tried.SelectIniByChipId(0x10, 0xB0, position) ? 1 : 0;
            startUp.SelectIniByChipId(0x10, 0xB0, position);
        }
    }
    EXPECT_EQ(found, 3);
    // The start-up description (KSC7040's) and the one that fits the chip (KSC7040's too) are
    // parsed once; the searches parse no description whose registers cannot match.
    for (int id = kFirstDescription; id <= kLastDescription; ++id)
        EXPECT_EQ(CDescriptionCache::Instance().ParseCount(id), id == 2031 ? 1 : 0) << id;
}

// Every load, the first and the later ones, gives the document a parse of the text gives.
TEST_F(BuiltInDescriptions, EveryLoadHoldsWhatTheTextReads) {
    for (int id = kFirstDescription; id <= kLastDescription; ++id) {
        CIniFile parsed;
        ASSERT_TRUE(parsed.LoadFromText(BuiltIn(id)));
        for (int load = 0; load < 2; ++load) {
            CICTypeIni catalogue;
            ASSERT_TRUE(catalogue.LoadIniResource(id)) << id;
            EXPECT_EQ(catalogue.DescriptionText(), BuiltIn(id));
            EXPECT_EQ(DescribeDocument(catalogue), DescribeDocument(parsed)) << id;
        }
    }
}

TEST_F(BuiltInDescriptions, ChangesToOneCatalogueDoNotReachTheNextLoad) {
    CICTypeIni changed;
    ASSERT_TRUE(changed.LoadIniResource(2033));
    ASSERT_TRUE(changed.PutString("Vorlo Config", "Ic Name", "CHANGED", false));
    changed.AppendSection("Extra");
    changed.AddFileNote("extra note");

    CICTypeIni next;
    ASSERT_TRUE(next.LoadIniResource(2033));
    EXPECT_EQ(next.GetString("Vorlo Config", "Ic Name", ""), "KSC7040");
    EXPECT_EQ(next.SectionIndex("Extra"), -1);
    CIniFile parsed;
    parsed.LoadFromText(BuiltIn(2033));
    EXPECT_EQ(DescribeDocument(next), DescribeDocument(parsed));
    EXPECT_EQ(changed.GetString("Vorlo Config", "Ic Name", ""), "CHANGED");
}

// A description loaded on top of other contents is read into them, as the reader always did.
TEST_F(BuiltInDescriptions, LoadOnTopOfOtherContentsKeepsThem) {
    CICTypeIni catalogue;
    ASSERT_TRUE(catalogue.LoadFromText("[Kept]\r\nA=1\r\n[Vorlo Config]\r\nDef Bin=FFU_7020\r\n"));
    ASSERT_TRUE(catalogue.LoadIniResource(2033));
    EXPECT_EQ(catalogue.SectionName(0), "Kept");
    EXPECT_EQ(catalogue.GetString("Kept", "A", ""), "1");
    EXPECT_EQ(catalogue.GetString("Vorlo Config", "Def Bin", ""), "FFU_7050");

    CICTypeIni fresh;
    ASSERT_TRUE(fresh.LoadIniResource(2033));
    EXPECT_EQ(fresh.SectionIndex("Kept"), -1);
}

// ---- the cache on texts of its own ----------------------------------------------------------

struct Loaded {
    bool ok = false;
    std::string printed;
    std::string document;
};

Loaded LoadThrough(CDescriptionCache& cache, int id, const std::string& text) {
    CIniFile document;
    ::testing::internal::CaptureStdout();
    Loaded result;
    result.ok = cache.Load(id, text, document);
    result.printed = ::testing::internal::GetCapturedStdout();
    result.document = DescribeDocument(document);
    return result;
}

// A text the reader stops in is read, and its failing line reported, on every load.
TEST(DescriptionCache, TextThatStopsIsReadAgainEachTime) {
    CDescriptionCache cache;
    const std::string text = "[S]\r\nA=1\r\n\tB=2\r\n[T]\r\nC=3\r\n";
    for (int load = 1; load <= 2; ++load) {
        const Loaded loaded = LoadThrough(cache, 7, text);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.printed, "Failing on char 9\n");
        EXPECT_EQ(loaded.document, "[S]\nA=1\n");
        EXPECT_EQ(cache.ParseCount(7), load);
    }
}

TEST(DescriptionCache, SameTextParsedOnceAnotherTextAgain) {
    CDescriptionCache cache;
    EXPECT_EQ(cache.ParseCount(1), 0);
    EXPECT_EQ(LoadThrough(cache, 1, "[A]\r\nx=1\r\n").document, "[A]\nx=1\n");
    EXPECT_EQ(LoadThrough(cache, 1, "[A]\r\nx=1\r\n").document, "[A]\nx=1\n");
    EXPECT_EQ(cache.ParseCount(1), 1);
    // The same id with other bytes is a text of its own, also one that begins like the last.
    const Loaded other = LoadThrough(cache, 1, "[B]\r\ny=2\r\n");
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(other.document, "[B]\ny=2\n");
    EXPECT_EQ(cache.ParseCount(1), 2);
    EXPECT_EQ(LoadThrough(cache, 1, "[B]\r\ny=2\r\nz=3\r\n").document, "[B]\ny=2\nz=3\n");
    EXPECT_EQ(cache.ParseCount(1), 3);
    EXPECT_EQ(cache.ParseCount(2), 0);
    // A text without sections loads nothing, every time.
    EXPECT_FALSE(LoadThrough(cache, 3, "; only a note\r\n").ok);
    EXPECT_FALSE(LoadThrough(cache, 3, "; only a note\r\n").ok);
    EXPECT_EQ(cache.ParseCount(3), 2);
}

// A load whose document is changed afterwards leaves the kept document as parsed: the next load
// of the text shares it again instead of parsing.
TEST(DescriptionCache, ChangedLoadLeavesTheKeptDocument) {
    CDescriptionCache cache;
    const std::string text = "; top\r\n[A]\r\nx=1\r\n";
    CIniFile changed;
    ASSERT_TRUE(cache.Load(5, text, changed));
    ASSERT_TRUE(changed.PutString("A", "x", "2", false));
    changed.AppendSection("B");
    changed.AddFileNote("more");

    const Loaded next = LoadThrough(cache, 5, text);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.document, "; top\n[A]\nx=1\n");
    EXPECT_EQ(cache.ParseCount(5), 1);
    EXPECT_EQ(DescribeDocument(changed), "; top\n;more\n[A]\nx=2\n[B]\n");
}

}  // namespace
