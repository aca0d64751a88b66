// Resolution of relative IRI references against a base, and the IRIs of
// files that serve as the base of their data.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "formats/IRIResolution.h"

TEST(IRIResolutionTest, ResolvesTheReferenceExamplesOfTheStandard) {
    // RFC 3986, sections 5.4.1 and 5.4.2, against its base.
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        const char* reference;
        const char* expected;
    } cases[] = {
        { "g:h", "g:h" }, { "g", "http://a/b/c/g" }, { "./g", "http://a/b/c/g" }, { "g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" }, { "//g", "http://g" }, { "?y", "http://a/b/c/d;p?y" }, { "g?y", "http://a/b/c/g?y" },
        { "#s", "http://a/b/c/d;p?q#s" }, { "g#s", "http://a/b/c/g#s" }, { "g?y#s", "http://a/b/c/g?y#s" },
        { ";x", "http://a/b/c/;x" }, { "g;x", "http://a/b/c/g;x" }, { "g;x?y#s", "http://a/b/c/g;x?y#s" },
        { "", "http://a/b/c/d;p?q" }, { ".", "http://a/b/c/" }, { "./", "http://a/b/c/" }, { "..", "http://a/b/" },
        { "../", "http://a/b/" }, { "../g", "http://a/b/g" }, { "../..", "http://a/" }, { "../../", "http://a/" },
        { "../../g", "http://a/g" },
        // Abnormal examples.
        { "../../../g", "http://a/g" }, { "../../../../g", "http://a/g" }, { "/./g", "http://a/g" }, { "/../g", "http://a/g" },
        { "g.", "http://a/b/c/g." }, { ".g", "http://a/b/c/.g" }, { "g..", "http://a/b/c/g.." }, { "..g", "http://a/b/c/..g" },
        { "./../g", "http://a/b/g" }, { "./g/.", "http://a/b/c/g/" }, { "g/./h", "http://a/b/c/g/h" }, { "g/../h", "http://a/b/c/h" },
        { "g;x=1/./y", "http://a/b/c/g;x=1/y" }, { "g;x=1/../y", "http://a/b/c/y" }, { "g?y/./x", "http://a/b/c/g?y/./x" },
        { "g?y/../x", "http://a/b/c/g?y/../x" }, { "g#s/./x", "http://a/b/c/g#s/./x" }, { "g#s/../x", "http://a/b/c/g#s/../x" },
        // Strict: a scheme makes the reference absolute.
        { "http:g", "http:g" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.expected, resolveIRI(base, testCase.reference)) << testCase.reference;
}

TEST(IRIResolutionTest, BasesOfOtherShapes) {
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        // An authority without a path gains the root.
        { "http://a", "g", "http://a/g" },
        { "http://a?q", "?y", "http://a?y" },
        { "file:///data/dir/file.ttl", "other.ttl#x", "file:///data/dir/other.ttl#x" },
        { "file:///data/dir/file.ttl", "", "file:///data/dir/file.ttl" },
        { "file:///data/dir/file.ttl", "#x", "file:///data/dir/file.ttl#x" },
        { "urn:ex:base", "g", "urn:g" },
        { "http://ab//de//ghi", "../xyz", "http://ab//de/xyz" },
        { "http://abc/d:f/ghi", "xyz", "http://abc/d:f/xyz" },
        // A base without a scheme is used as it stands.
        { "dir/base", "g", "dir/g" },
        { "base", "g", "g" },
        // Without a base, and for absolute references, the text stays as
        // written, dot segments and all.
        { "", "../g", "../g" },
        { "", "", "" },
        { "http://a/b/", "http://x/y/../z", "http://x/y/../z" },
        { "http://a/b/", "mailto:someone@example.org", "mailto:someone@example.org" },
        // What only looks like a scheme is a path.
        { "http://a/b/", "1a:b", "http://a/b/1a:b" },
        { "http://a/b/", "a_b:c", "http://a/b/a_b:c" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.expected, resolveIRI(testCase.base, testCase.reference)) << testCase.base << " + " << testCase.reference;
    EXPECT_TRUE(hasIRIScheme("http://a"));
    EXPECT_TRUE(hasIRIScheme("a+b.c-d:x"));
    EXPECT_FALSE(hasIRIScheme("1a:b"));
    EXPECT_FALSE(hasIRIScheme(":b"));
    EXPECT_FALSE(hasIRIScheme("a/b:c"));
    EXPECT_FALSE(hasIRIScheme("abc"));
    // The common schemes are found as the others are.
    for (const char* absolute : { "https://a", "http:", "https:", "httpx:y", "http+s:" })
        EXPECT_TRUE(hasIRIScheme(absolute)) << absolute;
    for (const char* relative : { "http", "https", "http/a:b", "https/a:b", "httpsx" })
        EXPECT_FALSE(hasIRIScheme(relative)) << relative;
    EXPECT_EQ(5u, getIRISchemeLength("https://a"));
    EXPECT_EQ(4u, getIRISchemeLength("http:"));
}

TEST(IRIResolutionTest, FileIRIsHoldTheAbsolutePathEscaped) {
    EXPECT_EQ("file:///data/facts/x.ttl", getFileIRI("/data/facts/x.ttl"));
    EXPECT_EQ("file:///data/x.ttl", getFileIRI("/data/facts/../x.ttl"));
    EXPECT_EQ("file:///data/facts/x.ttl", getFileIRI("/data/./facts//x.ttl"));
    // Bytes that would change what the IRI says, or may not stand in it.
    EXPECT_EQ("file:///my%20data/a%23b%3Fc%25d%5B1%5D%22%3C%3E%5C%5E%60%7B%7C%7D.ttl", getFileIRI("/my data/a#b?c%d[1]\"<>\\^`{|}.ttl"));
    EXPECT_EQ("file:///d/%01%7F.ttl", getFileIRI("/d/\x01\x7F.ttl"));
    // Sub-delimiters and characters beyond ASCII stay.
    EXPECT_EQ("file:///d/a!$&'()*+,;=:@~-_.ttl", getFileIRI("/d/a!$&'()*+,;=:@~-_.ttl"));
    EXPECT_EQ("file:///d/caf\xC3\xA9.ttl", getFileIRI("/d/caf\xC3\xA9.ttl"));
    // A relative name is taken from the current directory.
    char buffer[4096];
    ASSERT_NE(nullptr, ::getcwd(buffer, sizeof(buffer)));
    const std::string directory(buffer);
    if (directory.find_first_of(" #?%[]") == std::string::npos) {
        EXPECT_EQ("file://" + (directory == "/" ? std::string() : directory) + "/facts/x.ttl", getFileIRI("facts/x.ttl"));
    }
}
