/*
 * Writes query answers to a stream as XML, JSON, CSV or TSV. The factory at the end maps a format
 * name to a writer, and the caller drives that writer through the base interface: the prologue,
 * then start, resources and end for each result, then the epilogue. A datatype ID picks the syntax
 * around a value, and the writer's own static write function escapes the text. Flags kept between
 * calls decide where commas, separators and the boolean answer go; the one that records a seen
 * result is never reset, so a writer serves one document.
 */
#include "shell/endpoint/ResultFormat.h"

#include "dictionary/Dictionary.h"

namespace {

    const char SPARQL_RESULTS_NAMESPACE[] = "http://www.w3.org/2005/sparql-results#";

    // A plain literal's lexical form is "text@tag"; the tag follows the last
    // "@", so the text may hold "@" itself.
    void splitPlainLiteral(const std::string& lexicalForm, std::string& text, std::string& languageTag) {
        // Searching from the end matters: for "a@b@en" the match is at index 3, which gives the
        // text "a@b" and the tag "en". A search from the front would give "a" and "b@en".
        const size_t at = lexicalForm.rfind('@');
        if (at == std::string::npos) {
            // Without any "@" the whole form is the text and the tag is empty. Both output strings
            // are overwritten on either path, so values left from an earlier call cannot leak
            // through.
            text = lexicalForm;
            languageTag.clear();
        }
        else {
            // The text is assigned before the tag is cut out of the same source, so the output
            // strings must be objects distinct from lexicalForm.
            text.assign(lexicalForm, 0, at);
            languageTag.assign(lexicalForm, at + 1, std::string::npos);
        }
    }

    // The ID is used directly as an index with no range check, so it must be one that the
    // dictionary's table holds. The writers call this only from the default branch of their
    // switches, after the IDs with a syntax of their own have been taken out.
    const std::string& getDatatypeIRI(DatatypeID datatypeID) {
        return Dictionary::getDatatypeIRIsByID()[datatypeID];
    }

    // Ends a line with a bare line feed on every platform stream opened in binary mode, and
    // flushes so that a consumer of the stream sees finished lines while later answers are still
    // being computed. The price is one flush per line.
    void writeLineEndAndFlush(std::ostream& output) {
        output.put('\n');
        output.flush();
    }

}

// ------------------------------------------------------------------------
// ResultFormat

ResultFormat::ResultFormat(const std::string& formatName, const std::string& mimeType, std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames) :
    m_formatName(formatName),
    m_mimeType(mimeType),
    m_output(output),
    m_booleanResult(booleanResult),
    m_answerVariableNames(answerVariableNames)
{
}

// The factory returns base pointers, so a writer is destroyed through this virtual destructor. The
// stream and the names are held by reference and are left untouched.
ResultFormat::~ResultFormat() = default;

// ------------------------------------------------------------------------
// XMLResultFormat

class XMLResultFormat : public ResultFormat {

public:

    // The variable index starts past the last name, so a resource passed before the first
    // printResultStart fails the range check and prints nothing.
    XMLResultFormat(std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames) :
        ResultFormat("xml", "application/sparql-results+xml", output, booleanResult, answerVariableNames),
        m_resultSeen(false),
        m_currentVariable(answerVariableNames.size())
    {
    }

    // Writes the text with the five markup characters as entities. What
    // XML 1.0 cannot hold (control characters other than tab, line feed and
    // carriage return, U+FFFE, U+FFFF, and bytes that do not form UTF-8,
    // surrogates included) becomes U+FFFD; a carriage return becomes a
    // character reference, which parsers do not fold into a line feed.
    static void write(std::ostream& output, const std::string& text) {
        // The bytes are read as unsigned so that the comparisons with 0x80 and 0x20 hold where
        // plain char is signed; there a byte such as 0xC3 would otherwise be negative and be taken
        // for a control character.
        const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
        const size_t length = text.size();
        size_t position = 0;
        while (position < length) {
            const unsigned char byte = bytes[position];
            if (byte < 0x80) {
                switch (byte) {
                case '"':
                    output << "&quot;";
                    break;
                case '&':
                    output << "&amp;";
                    break;
                case '\'':
                    output << "&apos;";
                    break;
                case '<':
                    output << "&lt;";
                    break;
                case '>':
                    output << "&gt;";
                    break;
                case '\r':
                    output << "&#xD;";
                    break;
                // These two are below 0x20 but allowed in XML, so they need their own case ahead
                // of the control character test in the default branch.
                case '\t':
                case '\n':
                    output.put(static_cast<char>(byte));
                    break;
                default:
                    if (byte < 0x20)
                        writeReplacementCharacter(output);
                    else
                        output.put(static_cast<char>(byte));
                    break;
                }
                ++position;
                continue;
            }
            // The second argument is the number of bytes left, at least 1 because of the loop
            // condition; it keeps the check from reading past the end of the text.
            const size_t sequenceLength = getValidSequenceLength(bytes + position, length - position);
            if (sequenceLength == 0) {
                // Only one byte is skipped after a failure, so decoding resumes at the very next
                // byte and a valid character after a broken one survives. A rejected three-byte
                // sequence such as ED A0 80 therefore gives three replacement characters: ED fails
                // on its second byte, then A0 and 80 fail as lead bytes.
                writeReplacementCharacter(output);
                ++position;
            }
            else {
                output.write(text.data() + position, static_cast<std::streamsize>(sequenceLength));
                position += sequenceLength;
            }
        }
    }

    void printPrologue() override {
        m_output << "<?xml version=\"1.0\"?>";
        writeLineEndAndFlush(m_output);
        // Declared as the default namespace, so every element written below belongs to it without
        // a prefix.
        m_output << "<sparql xmlns=\"" << SPARQL_RESULTS_NAMESPACE << "\">";
        writeLineEndAndFlush(m_output);
        m_output << "<head>";
        writeLineEndAndFlush(m_output);
        for (const std::string& name : m_answerVariableNames) {
            m_output << "  <variable name=\"";
            write(m_output, name);
            m_output << "\"/>";
            writeLineEndAndFlush(m_output);
        }
        m_output << "</head>";
        writeLineEndAndFlush(m_output);
        // The results element is opened only for a table of answers; printEpilogue tests the same
        // flag to close it, and the two must stay in step. In boolean mode the boolean element
        // takes its place, directly after the head.
        if (!m_booleanResult) {
            m_output << "<results>";
            writeLineEndAndFlush(m_output);
        }
    }

    void printResultBlockLink() override {
        m_resultSeen = true;
    }

    void startResultBlock() override {
    }

    void printResultStart() override {
        if (!m_booleanResult) {
            m_output << " <result>";
            writeLineEndAndFlush(m_output);
        }
        // Restarts the pairing of resources with names; without it the second result would find
        // the index past the last name and come out empty.
        m_currentVariable = 0;
    }

    void printResultResource(const std::string& lexicalForm, DatatypeID datatypeID) override {
        // An unbound value is expressed by leaving its binding out. The range check drops surplus
        // resources and, when there are no names at all, every resource.
        if (datatypeID != D_INVALID_DATATYPE_ID && m_currentVariable < m_answerVariableNames.size()) {
            m_output << "  <binding name=\"";
            write(m_output, m_answerVariableNames[m_currentVariable]);
            m_output << "\">";
            printValue(lexicalForm, datatypeID);
            m_output << "</binding>";
            writeLineEndAndFlush(m_output);
        }
        // The index advances for unbound values as well. With the names x, y, z and y unbound, the
        // calls see the indexes 0, 1 and 2 and print bindings for x and z; skipping the increment
        // would label the value of z as y.
        ++m_currentVariable;
    }

    void printResultEnd() override {
        if (!m_booleanResult) {
            m_output << " </result>";
            writeLineEndAndFlush(m_output);
        }
        else if (!m_resultSeen) {
            m_output << "    <boolean>true</boolean>";
            writeLineEndAndFlush(m_output);
        }
        // Set only after the test above, so in boolean mode the first result prints the answer and
        // further ones add nothing. printEpilogue reads the flag to decide whether "false" is
        // still due.
        m_resultSeen = true;
    }

    void printEpilogue() override {
        if (!m_booleanResult) {
            m_output << "</results>";
            writeLineEndAndFlush(m_output);
        }
        else if (!m_resultSeen) {
            m_output << "    <boolean>false</boolean>";
            writeLineEndAndFlush(m_output);
        }
        m_output << "</sparql>";
        writeLineEndAndFlush(m_output);
    }

private:

    static void writeReplacementCharacter(std::ostream& output) {
        // These are the three UTF-8 bytes of U+FFFD, written directly so that they do not pass
        // through the escaping again.
        output << "\xEF\xBF\xBD";
    }

    // The length of the well-formed UTF-8 sequence of a character that XML
    // allows at the bytes (lead byte at least 0x80), or 0 when there is none.
    static size_t getValidSequenceLength(const unsigned char* bytes, size_t available) {
        const unsigned char lead = bytes[0];
        size_t sequenceLength;
        unsigned char secondMinimum = 0x80;
        unsigned char secondMaximum = 0xBF;
        // The lead byte fixes the length. 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could
        // only begin overlong forms of ASCII, and 0xF5 upwards would lie above U+10FFFF; all of
        // them fall through to the return of 0.
        if (0xC2 <= lead && lead <= 0xDF)
            sequenceLength = 2;
        else if (0xE0 <= lead && lead <= 0xEF) {
            sequenceLength = 3;
            // The second byte's range is narrowed for some lead bytes. After E0 it must be at
            // least A0, since E0 A0 80 is U+0800, the first character that needs three bytes;
            // anything lower is an overlong form.
            if (lead == 0xE0)
                secondMinimum = 0xA0;
            else if (lead == 0xED)
                secondMaximum = 0x9F;   // U+D800 to U+DFFF are surrogates
        }
        else if (0xF0 <= lead && lead <= 0xF4) {
            sequenceLength = 4;
            // After F0 the second byte must be at least 90, since F0 90 80 80 is U+10000, the
            // first character that needs four bytes. After F4 it may be at most 8F, since F4 8F BF
            // BF is U+10FFFF.
            if (lead == 0xF0)
                secondMinimum = 0x90;
            else if (lead == 0xF4)
                secondMaximum = 0x8F;   // nothing above U+10FFFF
        }
        else
            return 0;
        // Must come before any read beyond the lead byte: a sequence cut off by the end of the
        // text is rejected here.
        if (available < sequenceLength)
            return 0;
        if (bytes[1] < secondMinimum || secondMaximum < bytes[1])
            return 0;
        // Only the second byte has a range that depends on the lead byte; the later ones may be
        // any continuation byte. For a two-byte sequence the loop does not run.
        for (size_t index = 2; index < sequenceLength; ++index)
            if (bytes[index] < 0x80 || 0xBF < bytes[index])
                return 0;
        // U+FFFE and U+FFFF are not characters of XML.
        if (lead == 0xEF && bytes[1] == 0xBF && (bytes[2] == 0xBE || bytes[2] == 0xBF))
            return 0;
        return sequenceLength;
    }

    void printValue(const std::string& lexicalForm, DatatypeID datatypeID) {
        switch (datatypeID) {
        case D_IRI_REFERENCE:
            m_output << "<uri>";
            write(m_output, lexicalForm);
            m_output << "</uri>";
            break;
        case D_BLANK_NODE:
            m_output << "<bnode>";
            write(m_output, lexicalForm);
            m_output << "</bnode>";
            break;
        // A string is written without a datatype attribute, unlike the types of the default
        // branch.
        case D_XSD_STRING:
            m_output << "<literal>";
            write(m_output, lexicalForm);
            m_output << "</literal>";
            break;
        case D_RDF_PLAIN_LITERAL:
            {
                std::string text;
                std::string languageTag;
                // The form is stored as text then tag, but the tag must be written first here
                // because it is an attribute of the opening element.
                splitPlainLiteral(lexicalForm, text, languageTag);
                m_output << "<literal xml:lang=\"";
                write(m_output, languageTag);
                m_output << "\">";
                write(m_output, text);
                m_output << "</literal>";
            }
            break;
        default:
            m_output << "<literal datatype=\"";
            write(m_output, getDatatypeIRI(datatypeID));
            m_output << "\">";
            write(m_output, lexicalForm);
            m_output << "</literal>";
            break;
        }
    }

    bool m_resultSeen;
    size_t m_currentVariable;       // index into the names; past the last one before the first result

};

// ------------------------------------------------------------------------
// JSONResultFormat

class JSONResultFormat : public ResultFormat {

public:

    // The index starts past the last name, so resources outside a result are ignored until
    // printResultStart sets it to 0.
    JSONResultFormat(std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames) :
        ResultFormat("json", "application/sparql-results+json", output, booleanResult, answerVariableNames),
        m_resultSeen(false),
        m_resultInBlock(false),
        m_bindingInResult(false),
        m_currentVariable(answerVariableNames.size())
    {
    }

    // Writes the text as a JSON string; bytes from 0x80 up pass unchanged.
    static void write(std::ostream& output, const std::string& text) {
        static const char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";
        output.put('"');
        for (const char character : text) {
            // Converted to unsigned so that bytes of multi-byte UTF-8 characters are not negative
            // where plain char is signed; they would otherwise pass the test for control
            // characters below and index the digit table wrongly.
            const auto byte = static_cast<unsigned char>(character);
            switch (byte) {
            case '"':
                output << "\\\"";
                break;
            case '\\':
                output << "\\\\";
                break;
            case 0x08:
                output << "\\b";
                break;
            case 0x09:
                output << "\\t";
                break;
            case 0x0A:
                output << "\\n";
                break;
            case 0x0C:
                output << "\\f";
                break;
            case 0x0D:
                output << "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    output << "\\u00" << HEXADECIMAL_DIGITS[byte >> 4] << HEXADECIMAL_DIGITS[byte & 0x0F];
                else
                    output.put(character);
                break;
            }
        }
        output.put('"');
    }

    void printPrologue() override {
        m_output << '{';
        writeLineEndAndFlush(m_output);
        m_output << "    \"head\": { ";
        // With no names the "vars" member is left out and the head is an empty object.
        if (!m_answerVariableNames.empty()) {
            m_output << "\"vars\": [ ";
            for (size_t index = 0; index < m_answerVariableNames.size(); ++index) {
                if (index != 0)
                    m_output << ", ";
                write(m_output, m_answerVariableNames[index]);
            }
            m_output << " ]";
        }
        m_output << " },";
        writeLineEndAndFlush(m_output);
        if (!m_booleanResult) {
            m_output << "    \"results\": {";
            writeLineEndAndFlush(m_output);
            // No line end follows the bracket: each result writes one before itself, because only
            // the next result knows whether a comma must come first. The epilogue supplies the
            // last one.
            m_output << "        \"bindings\": [";
        }
    }

    void printResultBlockLink() override {
        // Supplies the comma between the results of two blocks, as startResultBlock clears the
        // flag that would otherwise produce it. For blocks of two results and one, the commas come
        // from the second result and then from this call.
        m_output << ',';
        m_resultSeen = true;
    }

    void startResultBlock() override {
        m_resultInBlock = false;
    }

    void printResultStart() override {
        if (!m_booleanResult) {
            // The first result of a block writes no comma and arms the flag for those after it, so
            // no comma is left hanging before the closing bracket.
            if (m_resultInBlock)
                m_output << ',';
            else
                m_resultInBlock = true;
            writeLineEndAndFlush(m_output);
            m_output << '{';
        }
        m_currentVariable = 0;
        // Each result object starts its own comma sequence; a flag left over from the previous
        // result would put a comma right after the opening brace.
        m_bindingInResult = false;
    }

    void printResultResource(const std::string& lexicalForm, DatatypeID datatypeID) override {
        if (datatypeID != D_INVALID_DATATYPE_ID && m_currentVariable < m_answerVariableNames.size()) {
            // The comma depends on a binding having been printed, not on the variable index: if
            // the first variable is unbound, the second one is the first member and must have no
            // comma.
            if (m_bindingInResult)
                m_output << ',';
            else
                m_bindingInResult = true;
            writeLineEndAndFlush(m_output);
            m_output << "    ";
            write(m_output, m_answerVariableNames[m_currentVariable]);
            m_output << ": { ";
            printMembers(lexicalForm, datatypeID);
            m_output << " }";
        }
        // Advances for unbound values too, so that later resources keep their own names.
        ++m_currentVariable;
    }

    void printResultEnd() override {
        if (!m_booleanResult) {
            writeLineEndAndFlush(m_output);
            m_output << '}';
        }
        else if (!m_resultSeen)
            m_output << "    \"boolean\": true";
        m_resultSeen = true;
    }

    void printEpilogue() override {
        if (!m_booleanResult) {
            writeLineEndAndFlush(m_output);
            m_output << "        ]";
            writeLineEndAndFlush(m_output);
            m_output << "    }";
        }
        else if (!m_resultSeen)
            m_output << "    \"boolean\": false";
        // Ends the line of the closing brace of "results" or of the boolean member, neither of
        // which writes its own line end.
        writeLineEndAndFlush(m_output);
        m_output << '}';
        writeLineEndAndFlush(m_output);
    }

private:

    void printMembers(const std::string& lexicalForm, DatatypeID datatypeID) {
        switch (datatypeID) {
        case D_IRI_REFERENCE:
            m_output << "\"type\" : \"uri\", \"value\" : ";
            write(m_output, lexicalForm);
            break;
        case D_BLANK_NODE:
            m_output << "\"type\" : \"bnode\", \"value\" : ";
            write(m_output, lexicalForm);
            break;
        case D_XSD_STRING:
            m_output << "\"type\" : \"literal\", \"value\" : ";
            write(m_output, lexicalForm);
            break;
        case D_RDF_PLAIN_LITERAL:
            {
                std::string text;
                std::string languageTag;
                splitPlainLiteral(lexicalForm, text, languageTag);
                m_output << "\"type\" : \"literal\", \"value\" : ";
                write(m_output, text);
                // The tag is written even when it is empty, as it is for a form without "@".
                m_output << ", \"xml:lang\" : ";
                write(m_output, languageTag);
            }
            break;
        default:
            m_output << "\"type\" : \"literal\", \"value\" : ";
            write(m_output, lexicalForm);
            m_output << ", \"datatype\" : ";
            write(m_output, getDatatypeIRI(datatypeID));
            break;
        }
    }

    bool m_resultSeen;
    bool m_resultInBlock;           // the next result of the block is preceded by a comma
    bool m_bindingInResult;         // the next binding of the result is preceded by a comma
    size_t m_currentVariable;       // index into the names; past the last one before the first result

};

// ------------------------------------------------------------------------
// DelimitedResultFormat

// What CSV and TSV share: one line per answer with the values separated by
// one character; in boolean mode only a result before any other result or
// block link ends a line.
class DelimitedResultFormat : public ResultFormat {

public:

    // Writes nothing, since rows need no punctuation between blocks; it only records the link for
    // the boolean mode test in printResultEnd.
    void printResultBlockLink() override {
        m_resultSeen = true;
    }

    void startResultBlock() override {
    }

    void printResultStart() override {
        m_valueInRow = false;
    }

    void printResultEnd() override {
        // A table row is always ended here, even a row without values. The flag is tested before
        // it is set, so in boolean mode the first result can still end its line.
        if (!m_booleanResult || !m_resultSeen)
            m_output << m_lineEnd;
        m_resultSeen = true;
    }

    void printEpilogue() override {
    }

protected:

    // Protected, so only a concrete format can be built. The line end is kept as a pointer and not
    // copied, so the argument must outlive the writer; the formats below pass string literals.
    DelimitedResultFormat(const char* formatName, const char* mimeType, std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames, char separator, const char* lineEnd) :
        ResultFormat(formatName, mimeType, output, booleanResult, answerVariableNames),
        m_separator(separator),
        m_lineEnd(lineEnd),
        m_resultSeen(false),
        m_valueInRow(false)
    {
    }

    // Writes the separator before every value of a row but the first.
    void startValue() {
        // Must be called once for every value, unbound ones included, before the value is written.
        // For a, unbound, b in CSV this gives "a,,b"; without the call for the unbound value, b
        // would move into the second column.
        if (m_valueInRow)
            m_output.put(m_separator);
        else
            m_valueInRow = true;
    }

    const char m_separator;
    const char* const m_lineEnd;    // a static string

private:

    bool m_resultSeen;
    bool m_valueInRow;              // the next value of the row is preceded by the separator

};

// ------------------------------------------------------------------------
// CSVResultFormat

class CSVResultFormat : public DelimitedResultFormat {

public:

    CSVResultFormat(std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames) :
        DelimitedResultFormat("csv", "text/csv; charset=UTF-8; header=present", output, booleanResult, answerVariableNames, ',', "\r\n")
    {
    }

    // Writes one field: quoted, with inner quotes doubled, when it holds a
    // line feed, a carriage return, a double quote or a comma.
    static void write(std::ostream& output, const std::string& field) {
        // A field with none of these characters goes out as it is, an empty one as nothing at all.
        if (field.find_first_of("\n\r\",") == std::string::npos) {
            output << field;
            return;
        }
        output.put('"');
        for (const char character : field) {
            // The extra quote goes before the original one, so the field say "hi" is written as
            // "say ""hi""" with its outer quotes.
            if (character == '"')
                output.put('"');
            output.put(character);
        }
        output.put('"');
    }

    void printPrologue() override {
        for (size_t index = 0; index < m_answerVariableNames.size(); ++index) {
            if (index != 0)
                m_output.put(',');
            write(m_output, m_answerVariableNames[index]);
        }
        // Spelled out here and passed to the base constructor as the line end of rows; the two
        // must stay equal for the header to end like the rows. Without names the header is just
        // this line end.
        m_output << "\r\n";
    }

    void printResultResource(const std::string& lexicalForm, DatatypeID datatypeID) override {
        startValue();
        switch (datatypeID) {
        // The separator is already out, so writing nothing leaves an empty field. An empty string
        // value looks the same in CSV.
        case D_INVALID_DATATYPE_ID:
            break;
        case D_BLANK_NODE:
            // The prefix is joined to the label before escaping so that, if the label needs
            // quoting, the quotes enclose the whole field.
            write(m_output, "_:" + lexicalForm);
            break;
        case D_RDF_PLAIN_LITERAL:
            {
                std::string text;
                std::string languageTag;
                splitPlainLiteral(lexicalForm, text, languageTag);
                // CSV has no place for a language tag, so "chat@fr" is written as chat and the tag
                // is dropped.
                write(m_output, text);
            }
            break;
        // IRIs, strings and typed values all become their bare lexical form; the datatype cannot
        // be told from the output.
        default:
            write(m_output, lexicalForm);
            break;
        }
    }

};

// ------------------------------------------------------------------------
// TSVResultFormat

class TSVResultFormat : public DelimitedResultFormat {

public:

    // Lines end with a line feed alone, as TSV readers expect; a carriage
    // return would be read as part of the last value.
    TSVResultFormat(std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames) :
        DelimitedResultFormat("tsv", "text/tab-separated-values; charset=UTF-8", output, booleanResult, answerVariableNames, '\t', "\n")
    {
    }

    // Writes the text with tab, line feed, carriage return, double quote and
    // backslash escaped by a backslash.
    static void write(std::ostream& output, const std::string& text) {
        // Escaping instead of quoting keeps raw tabs and line ends out of the text, so a reader
        // may split rows and columns before it interprets any value.
        for (const char character : text) {
            switch (character) {
            case '\t':
                output << "\\t";
                break;
            case '\n':
                output << "\\n";
                break;
            case '\r':
                output << "\\r";
                break;
            case '"':
                output << "\\\"";
                break;
            case '\\':
                output << "\\\\";
                break;
            default:
                output.put(character);
                break;
            }
        }
    }

    void printPrologue() override {
        for (size_t index = 0; index < m_answerVariableNames.size(); ++index) {
            if (index != 0)
                m_output.put('\t');
            // The stored names have no question mark, and the header of this format shows
            // variables with one.
            m_output.put('?');
            write(m_output, m_answerVariableNames[index]);
        }
        m_output.put('\n');
    }

    void printResultResource(const std::string& lexicalForm, DatatypeID datatypeID) override {
        startValue();
        switch (datatypeID) {
        // Leaves the column empty, which differs from an empty string: that is written as two
        // double quotes.
        case D_INVALID_DATATYPE_ID:
            break;
        case D_IRI_REFERENCE:
            m_output.put('<');
            write(m_output, lexicalForm);
            m_output.put('>');
            break;
        case D_BLANK_NODE:
            m_output << "_:";
            write(m_output, lexicalForm);
            break;
        case D_XSD_STRING:
            m_output.put('"');
            write(m_output, lexicalForm);
            m_output.put('"');
            break;
        case D_RDF_PLAIN_LITERAL:
            {
                std::string text;
                std::string languageTag;
                splitPlainLiteral(lexicalForm, text, languageTag);
                // Quotes enclose only the text, and the tag follows the closing quote: "chat@fr"
                // is written as "chat"@fr.
                m_output.put('"');
                write(m_output, text);
                m_output << "\"@";
                write(m_output, languageTag);
            }
            break;
        case D_XSD_INTEGER:
        case D_XSD_BOOLEAN:
            // The bare Turtle forms read back with the same datatype.
            m_output << lexicalForm;
            break;
        default:
            // Floats and doubles too: their lexical forms ("2", "1.5",
            // "inf") would read back as integers, decimals or not at all.
            m_output.put('"');
            write(m_output, lexicalForm);
            // Closes the quoted form and opens the datatype, so a double with the form 1.5 comes
            // out as "1.5"^^ followed by its datatype IRI in angle brackets.
            m_output << "\"^^<";
            write(m_output, getDatatypeIRI(datatypeID));
            m_output.put('>');
            break;
        }
    }

};

// ------------------------------------------------------------------------
// The factory

std::unique_ptr<ResultFormat> ResultFormat::newResultFormat(const std::string& formatName, std::ostream& output, bool booleanResult, const std::vector<std::string>& answerVariableNames) {
    // Names are compared with their case, so "JSON" matches nothing. The writer keeps references
    // to the stream and to the vector of names, so a temporary vector must not be passed.
    if (formatName == "xml")
        return std::make_unique<XMLResultFormat>(output, booleanResult, answerVariableNames);
    if (formatName == "json")
        return std::make_unique<JSONResultFormat>(output, booleanResult, answerVariableNames);
    if (formatName == "csv")
        return std::make_unique<CSVResultFormat>(output, booleanResult, answerVariableNames);
    if (formatName == "tsv")
        return std::make_unique<TSVResultFormat>(output, booleanResult, answerVariableNames);
    // An unknown name is reported by a null pointer and not by an exception, so the caller must
    // test the result before using it.
    return nullptr;
}
