// The partition command: its argument messages, the graph it reports, the
// part files (every triple at the part of its subject) and the occurrence
// file, which declares its prefixes and reads back in another shell, tricky
// literals included; and failures that are reported instead of success.

#include <filesystem>

#include "ShellTestSupport.h"

namespace {

// Runs the partition command in a shell and checks both the printed text and the files left in the
// facts folder. A test writes a Turtle file there and partitions it; the results stand beside the
// input, under its name with .p0, .p1 and so on added for the parts and .ocr for the occurrences.
// The tests do not fix which part a subject lands in: countInParts adds up over the parts, or the
// part is looked up first. Refused commands are checked for their message and for leaving no new
// output behind.
class PartitionCommandTest : public ShellTest {

protected:

    // Every triple line of the part files that holds the text.
    size_t countInParts(const std::string& fileName, size_t numberOfParts, const std::string& text) {
        size_t count = 0;
        for (size_t part = 0; part < numberOfParts; ++part) {
            // The search starts again one character after each hit, so this counts occurrences
            // rather than lines: text that stands twice on one line counts twice.
            const std::string content = readFile(m_root / ("facts/" + fileName + ".p" + std::to_string(part)));
            for (size_t position = content.find(text); position != std::string::npos; position = content.find(text, position + 1))
                ++count;
        }
        return count;
    }

};

TEST_F(PartitionCommandTest, ArgumentsThatNameNoFileArePrinted) {
    // Each output is compared only with the start of what is printed, so longer output also
    // passes. The limits are 1 and 512, hence the cases 0 and 513; 4294967295 is the largest
    // unsigned 32-bit value and must be refused as too large, not wrapped or cut down. "partition
    // 0 missing.ttl" has two errors and shows that the number is checked before the file.
    const struct {
        const char* command;
        const char* output;
    } cases[] = {
        { "partition", "Expected an integer for specifying the number of partitions.\n" },
        { "partition data.ttl", "Expected an integer for specifying the number of partitions.\n" },
        { "partition 2", "There is no file to partition.\n" },
        { "partition 2 missing.ttl", "File with name 'missing.ttl' cannot be found.\nThere is no file to partition.\n" },
        { "partition 2 \"/no/such/folder/data.ttl\"", "File with name '/no/such/folder/data.ttl' cannot be found.\nThere is no file to partition.\n" },
        { "partition 513 data.ttl", "The number of partitions must not be larger than 512.\n" },
        { "partition 0 data.ttl", "The number of partitions must be at least 1.\n" },
        { "partition 4294967295 data.ttl", "The number of partitions must not be larger than 512.\n" },
        { "partition 2.5 data.ttl", "The number of partitions '2.5' is not a whole number written in digits.\n" },
        { "partition -2 data.ttl", "The number of partitions '-2' is not a whole number written in digits.\n" },
        { "partition 0 missing.ttl", "The number of partitions must be at least 1.\n" },
    };
    writeFile(m_root / "facts/data.ttl", "<http://e/a> <http://e/p> <http://e/b> .\n");
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.output, run(testCase.command).substr(0, std::string(testCase.output).size())) << testCase.command;
    // No case has both a valid number and a file that exists, so the input must still be alone in
    // the folder.
    EXPECT_EQ((std::vector<std::string>{ "data.ttl" }), listFolder(m_root / "facts"));
}

TEST_F(PartitionCommandTest, OneTripleMakesSevenNodesAndOneEdge) {
    writeFile(m_root / "facts/one.ttl", "<http://e/s> <http://e/p> <http://e/o> .\n");
    EXPECT_EQ("Building underlying graph from input file.\n"
        "Underlying graph has been constructed with 7 nodes and 1 edge.\n"
        "The graph has been partitioned by cutting 0 edge.\n"
        "Building partition files.\n"
        "Writing occurrence file.\n", run("partition 2 one.ttl"));
    // Two parts are asked for and there is one triple, so one part stays without a triple; its
    // file is written all the same.
    EXPECT_EQ((std::vector<std::string>{ "one.ttl", "one.ttl.ocr", "one.ttl.p0", "one.ttl.p1" }), listFolder(m_root / "facts"));
    EXPECT_EQ(1u, countInParts("one.ttl", 2, "<http://e/s> <http://e/p> <http://e/o> ."));
    // The three resources occur at the subject's part, and nowhere else.
    const std::string occurrences = readFile(m_root / "facts/one.ttl.ocr");
    // The part is found by looking for the subject in p0; if it is not there, the count of one
    // just above leaves only p1.
    const std::string part = readFile(m_root / "facts/one.ttl.p0").find("<http://e/s>") != std::string::npos ? "0" : "1";
    for (const char* resource : { "<http://e/s>", "<http://e/p>", "<http://e/o>" })
        EXPECT_NE(std::string::npos, occurrences.find(std::string(resource) + " " + part + " .\n")) << resource;
}

TEST_F(PartitionCommandTest, EveryTripleGoesToTheRightPartAndTheOccurrencesReadBack) {
    std::string data = "@prefix ex: <http://e/> .\n@prefix my: <http://my.example/terms#> .\n";
    // The ring has 60 triples; the remainder closes it, since for index 59 the object is (59 + 1)
    // % 60 = 0, that is ex:n0.
    for (int index = 0; index < 60; ++index)
        data += "ex:n" + std::to_string(index) + " my:next ex:n" + std::to_string((index + 1) % 60) + " .\n";
    // Six more triples bring the total to 66. They cover escaped quotes and backslashes, a long
    // literal over two lines that ends in an escaped quote, a language tag, a bare integer, the
    // keyword a and a subject that is its own object.
    data += "ex:n1 my:label \"quote \\\" backslash \\\\ end\" .\n"
        "ex:n2 my:label \"\"\"two\nlines with ' and \\\"\"\"\" .\n"
        "ex:n3 my:label \"chat\"@fr .\n"
        "ex:n4 my:count 17 .\n"
        "ex:n5 a my:Kind .\n"
        "ex:n5 my:self ex:n5 .\n";
    writeFile(m_root / "facts/ring.ttl", data);
    const std::string output = run("partition 3 ring.ttl");
    EXPECT_NE(std::string::npos, output.find("Writing occurrence file.\n")) << output;
    // Each part holds whole subjects, and every triple is in one part.
    EXPECT_EQ(60u, countInParts("ring.ttl", 3, " my:next "));
    std::vector<std::string> partFiles;
    for (size_t part = 0; part < 3; ++part)
        partFiles.push_back("ring.ttl.p" + std::to_string(part));
    size_t importedTriples = 0;
    // Every part is imported alone into a new store, and mat applies the scheduled facts before
    // they are counted. Reading the parts back also proves that the literals were written as valid
    // Turtle, which a text search could not show; a sum of 66 means that no triple is lost or
    // repeated in another part.
    for (const std::string& partFile : partFiles) {
        runAll({ "init seq noeq", "import " + partFile, "mat" });
        importedTriples += getTripleCount();
    }
    EXPECT_EQ(66u, importedTriples);
    // The occurrence file declares its prefixes and reads back in a shell
    // that knows none of them.
    const std::string occurrences = readFile(m_root / "facts/ring.ttl.ocr");
    // Position 0 means that the file opens with a prefix declaration, ahead of any entry that uses
    // the name.
    EXPECT_EQ(0u, occurrences.find("@prefix ex: <http://e/> .\n")) << occurrences;
    EXPECT_NE(std::string::npos, occurrences.find("@prefix my: <http://my.example/terms#> .\n"));
    std::istringstream input;
    // The streams are declared before the shell because it works on them by reference and must be
    // destroyed first. The input stays empty: the commands are passed straight to executeCommand,
    // and the store is filled before server 0 loads the occurrences.
    std::ostringstream otherOutput;
    Shell otherShell(input, otherOutput);
    otherShell.setRootDirectory(m_root.getPath());
    for (const char* command : { "init seq noeq", "import ring.ttl", "mat", "server 0 init 1 3", "server 0 occurrences ring.ttl.ocr" })
        otherShell.executeCommand(command);
    EXPECT_NE(std::string::npos, otherOutput.str().find("Occurrences have been loaded in ")) << otherOutput.str();
    EXPECT_EQ(std::string::npos, otherOutput.str().find("Error")) << otherOutput.str();
}

TEST_F(PartitionCommandTest, AGraphWithoutEdgesAndNoPartsAtAll) {
    writeFile(m_root / "facts/flat.ttl", "<http://e/a> a <http://e/T> .\n<http://e/b> <http://e/p> \"v\" .\n");
    // One triple has a type as its object and the other a literal, and neither makes an edge,
    // whereas the single triple between plain resources in one.ttl makes one.
    EXPECT_NE(std::string::npos, run("partition 2 flat.ttl").find("Underlying graph has been constructed with 7 nodes and 0 edge.\n"));
    // No part at all is refused before the file is read.
    writeFile(m_root / "facts/zero.ttl", "<http://e/a> <http://e/p> <http://e/b> .\n");
    // Here the whole output is compared, so nothing may follow the refusal, such as a line about
    // building the graph.
    EXPECT_EQ("The number of partitions must be at least 1.\n", run("partition 0 zero.ttl"));
    EXPECT_FALSE(std::filesystem::exists(m_root / "facts/zero.ttl.ocr"));
}

TEST_F(PartitionCommandTest, AFileThatCannotBeWrittenIsReportedAndKeepsTheEarlierFiles) {
    writeFile(m_root / "facts/data.ttl", "<http://e/a> <http://e/p> <http://e/b> .\n");
    // This stands for the result of an earlier run. With two parts the command needs data.ttl.p0,
    // data.ttl.p1 and data.ttl.ocr, and the unchanged text shows that the folder at p1 stopped it
    // before the occurrence file was touched.
    writeFile(m_root / "facts/data.ttl.ocr", "earlier\n");
    // A folder in the place of a part file is not replaced: it is refused
    // before anything is written.
    std::filesystem::create_directory(m_root / "facts/data.ttl.p1");
    const std::string output = withoutThrowLocations(run("partition 2 data.ttl"));
    EXPECT_NE(std::string::npos, output.find("The file '" + (m_root / "facts/data.ttl.p1") + "' is not a regular file, a FIFO or a character device, so it cannot be written.")) << output;
    EXPECT_EQ("earlier\n", readFile(m_root / "facts/data.ttl.ocr"));
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "facts/data.ttl.p1"));
}

}
