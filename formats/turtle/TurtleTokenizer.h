#ifndef ZARVO_FORMATS_TURTLE_TURTLETOKENIZER_H
#define ZARVO_FORMATS_TURTLE_TURTLETOKENIZER_H

// TurtleTokenizer: the one tokenizer of the system's text readers (the Turtle,
// SPARQL and Datalog parsers, the occurrence-file reader and the shell's
// command parsing). Its categories are those of the Turtle grammar, widened by
// SPARQL's variables and operators and by the rule arrow ":-". It knows no
// keywords: "a", "true", "select" and "prefix" come out as bare words.
//
// Input is UTF-8 read leniently (util/UTF8.h): every byte that is not part
// of a valid sequence reads as the Latin-1 character of its value, and none
// is dropped. Lines and columns count from 1; a column is one decoded
// character, and only U+000A starts a new line.
//
// Callers read the current token through getTokenType(), getTokenBuffer() and
// getTokenLength() (the text, not terminated), getTokenStartLine() and
// getTokenStartColumn(). Malformed input yields TOKEN_ERROR; an error token
// that the reader should be told more about than that it is invalid (a
// malformed language tag, an escape that names no character) carries its
// reason (getErrorDescription).
//
// The token buffer grows with the token, however long the token is, so it
// is charged to the budget of buffers that no store owns (util/MemoryCharge.h)
// once it has grown past its first size (where the reader keeps a copy of a
// token's text, it charges the copy itself). A token that the budget (or
// the system) cannot hold throws RDFStoreException "Memory exhausted. ..."
// (of kind RESOURCES) naming the input, line and column where it starts;
// the input cannot be read on past it. Whatever the source throws while
// loading a block or restoring a position propagates too.
//
// Threading: used by one thread at a time; every parser holds its own. The
// source is not owned and must outlive the binding (initialize ... deinitialize).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "formats/sources/InputSource.h"
#include "util/MemoryCharge.h"
#include "util/TurtleSyntax.h"
#include "util/Unmovable.h"

// The token types; the numbers are fixed, and parsers and the shell test them.
enum TokenType : uint32_t {
    TOKEN_NONE = 0,             // no current token
    TOKEN_ERROR = 1,            // malformed token
    TOKEN_EOF = 2,              // end of input
    TOKEN_NUMBER = 3,           // numeric literal, unsigned
    TOKEN_BARE_WORD = 4,        // a name without a colon
    TOKEN_PREFIX_NAME = 5,      // p: or a lone colon
    TOKEN_PREFIXED_NAME = 6,    // p:name or :name
    TOKEN_AT_WORD = 7,          // @word, the at sign included
    TOKEN_PUNCTUATION = 8,      // one character, or != <= >= && || ^^ :-
    TOKEN_VARIABLE = 9,         // ?name or $name, the sign included
    TOKEN_IRI = 10,             // <...>, without the brackets
    TOKEN_QUOTED_STRING = 11,   // without the quotes, escapes decoded
    TOKEN_BLANK_NODE = 12       // "_:" and the label
};

class TurtleTokenizer : private Unmovable {

public:

    // An unbound tokenizer with a 1024-byte token buffer.
    TurtleTokenizer();

    ~TurtleTokenizer();

    // Binds the tokenizer to the source and reads its first character,
    // passing over a UTF-8 byte-order mark (U+FEFF) that starts the input;
    // the current token is TOKEN_NONE until nextToken(). The buffer is kept.
    void initialize(InputSource& inputSource);

    // Unbinds the tokenizer; the source may then go away.
    void deinitialize() noexcept;

    // Reads the next token. After TOKEN_EOF it keeps returning TOKEN_EOF; the
    // start of an end-of-input token is that of the token before it.
    void nextToken();

    // After a TOKEN_ERROR, skips the rest of the offending word up to white
    // space (left unconsumed; the type becomes TOKEN_NONE) or the end of the
    // input (TOKEN_EOF). Changes nothing after any other token.
    void recover();

    // Grows the token buffer: to at least twice its size, in whole KiB, so
    // that a long literal costs linear time. Throws "Memory exhausted. ..."
    // when the growth cannot be charged or allocated (see above).
    void extendTokenBuffer();

    // The quoted-string rule, with the opening quote as the current
    // character. Returns true for a string (its decoded content in the
    // buffer), false for a malformed one.
    bool parseQuotedString();

    TokenType getTokenType() const noexcept { return m_tokenType; }

    // Why the current TOKEN_ERROR is malformed, as a whole sentence; empty
    // when it is merely not a token (which readers report as "Invalid
    // token.") and after any other token.
    const std::string& getErrorDescription() const noexcept { return m_errorDescription; }

    const char* getTokenBuffer() const noexcept { return m_tokenBuffer.data(); }

    size_t getTokenLength() const noexcept { return m_tokenLength; }

    std::string_view getTokenText() const noexcept { return std::string_view(m_tokenBuffer.data(), m_tokenLength); }

    uint64_t getTokenStartLine() const noexcept { return m_tokenStartLine; }

    uint64_t getTokenStartColumn() const noexcept { return m_tokenStartColumn; }

    uint64_t getTokenBufferSize() const noexcept { return m_tokenBufferSize; }

    // The name of the bound source for messages (InputSource::getName);
    // empty when it has none or the tokenizer is unbound.
    const std::string& getInputName() const noexcept;

    // The position of the first character not yet consumed, that is, just
    // after the current token (the Datalog reader dates its rules by it).
    uint64_t getCurrentLine() const noexcept { return m_currentLine; }

    uint64_t getCurrentColumn() const noexcept { return m_currentColumn; }

    // True iff the character read ahead, the first one after the current
    // token, is the ASCII character c (the shell tells "2#x", a number glued
    // to a comment, from "2 # x" by it).
    bool isFollowedBy(char c) const noexcept { return currentIs(static_cast<unsigned char>(c)); }

    // True iff the input ends right after the current token.
    bool isFollowedByEnd() const noexcept { return m_endOfInput; }

    // Returns true iff the current token is of the type with exactly the text.
    bool isToken(TokenType tokenType, std::string_view text) const noexcept {
        return m_tokenType == tokenType && getTokenText() == text;
    }

    // Returns true iff the current token is the one-character punctuation c.
    bool isPunctuation(char c) const noexcept {
        return m_tokenType == TOKEN_PUNCTUATION && m_tokenLength == 1 && m_tokenBuffer[0] == c;
    }

    // Returns true iff the current token is a bare word equal to the given
    // lower-case ASCII word ignoring letter case.
    bool isBareWordIgnoreCase(std::string_view lowerCaseWord) const noexcept;

    // Copies the token text into the string, reusing its storage (by an
    // append, which takes fewer steps than an assignment).
    void getTokenText(std::string& text) const {
        text.clear();
        text.append(m_tokenBuffer.data(), m_tokenLength);
    }

    // Gives the token text to the string: a long text is moved there with
    // the token buffer, which saves a copy as long as the token, and the
    // tokenizer goes on with the string's old storage; a short one is
    // copied. Afterwards the current token's text is empty. The string's
    // holder charges what it keeps.
    void takeTokenText(std::string& text) {
        if (m_tokenLength <= LONG_TOKEN_LENGTH)
            getTokenText(text);
        else
            takeLongTokenText(text);
    }

    // At TOKEN_EOF, the place just after the last token of the input (where
    // a reader says what is missing at the end); line 1, column 1 when the
    // input has no token.
    uint64_t getLastTokenEndLine() const noexcept { return m_lastTokenEndLine; }

    uint64_t getLastTokenEndColumn() const noexcept { return m_lastTokenEndColumn; }

private:

    static constexpr uint32_t BYTE_ORDER_MARK = 0xFEFF;

    // Tokens longer than this are moved, not copied, and leave no buffer of
    // their size behind.
    static constexpr uint64_t LONG_TOKEN_LENGTH = 65536;

    void takeLongTokenText(std::string& text);

    struct LookAheadState {
        bool m_endOfInput;
        uint32_t m_currentCharacter;
        uint64_t m_currentLine;
        uint64_t m_currentColumn;
    };

    // Reads and decodes one character into m_currentCharacter, or sets
    // m_endOfInput.
    void readCharacter() {
        InputSource& source = *m_inputSource;
        if (source.m_current == source.m_blockEnd) {
            readCharacterAtBlockEnd();
            return;
        }
        const uint8_t byte = *source.m_current++;
        if (source.m_current == source.m_blockEnd && source.m_moreBlocks)
            source.loadNextBlock();
        if (byte < 0x80)
            m_currentCharacter = byte;
        else
            decodeMultiByteCharacter(byte);
    }

    void readCharacterAtBlockEnd();

    // Decodes the character that the byte, taken from the source, begins,
    // by the rule of util/UTF8.h.
    void decodeMultiByteCharacter(uint8_t lead);

    // The same for a sequence whose bytes go on in the next block.
    void decodeSequenceAcrossBlocks(uint8_t lead, size_t length);

    // Consumes the current character.
    void nextCharacter() {
        if (m_currentCharacter == '\n') {
            ++m_currentLine;
            m_currentColumn = 1;
        }
        else
            ++m_currentColumn;
        readCharacter();
    }

    void ensureTokenBufferRoom(size_t bytes) {
        while (m_tokenLength + bytes >= m_tokenBufferSize)
            extendTokenBuffer();
    }

    void appendToToken(uint32_t codePoint) {
        if (m_tokenLength + 4 >= m_tokenBufferSize)
            extendTokenBuffer();
        if (codePoint < 0x80)
            m_tokenBuffer[m_tokenLength++] = static_cast<char>(codePoint);
        else
            appendMultiByteToToken(codePoint);
    }

    void appendMultiByteToToken(uint32_t codePoint);

    // Appends the current character and consumes it.
    void takeCharacter() {
        appendToToken(m_currentCharacter);
        nextCharacter();
    }

    bool currentIs(uint32_t c) const noexcept {
        return !m_endOfInput && m_currentCharacter == c;
    }

    bool currentIsDigit() const noexcept {
        return !m_endOfInput && m_currentCharacter >= '0' && m_currentCharacter <= '9';
    }

    bool currentIsHexDigit() const noexcept;

    bool currentIsASCIILetter() const noexcept;

    bool currentIsASCIILetterOrDigit() const noexcept;

    // Takes the current character, which is an ASCII member of the run table
    // and not U+000A, together with the bytes after it in the current block
    // that are members too, in one copy.
    void takeRun(const uint8_t* runTable);

    // The same for a run whose end has been found: the bytes from the
    // current one up to runEnd in the current block.
    void takeRunTo(const uint8_t* runEnd);

    // Takes the current character while it is in the PN_ class; members in
    // the run table (ASCII only) are taken in runs.
    void takeWhileInClass(const TurtleSyntax::BitTable& pnTable, const uint8_t* runTable);

    void markLookAhead();

    void returnToLookAhead();

    // Reads the hexadecimal digits of a \u or \U escape, consuming each;
    // returns false at a non-digit (consumed) or the end of the input.
    bool readHexadecimalEscape(unsigned numberOfDigits, uint32_t& value);

    // Reads the code point of a \u or \U escape whose letter has been
    // consumed. A first surrogate half must be followed at once by a \u
    // escape of the second half, and the pair names one character (as
    // writers that count in UTF-16 write characters above U+FFFF). Returns
    // false for a malformed escape, and sets the error description when the
    // escape is well-formed but names no character: a surrogate half
    // without its partner, or a code point above U+10FFFF.
    bool readEscapedCodePoint(uint32_t escapeLetter, uint32_t& codePoint);

    // Makes the token an error for a malformed language tag: takes the rest
    // of the tag's letters, digits and '-' into the text and sets the
    // description with the reason.
    void takeMalformedLanguageTag(const char* reason);

    // "Memory exhausted." for a token that outgrew its buffer: the budget
    // refused the larger one, or the system did (then with what holds the
    // address space under a limit).
    [[noreturn]] void throwTokenTooLong(bool refusedBySystem) const;

    // Puts a buffer of the first size in place of a long one, which a long
    // token left, so that its memory does not stay held for the rest of the
    // input.
    void releaseLongTokenBuffer() noexcept;

    void skipWhiteSpaceAndComments();

    void parsePunctuation();

    void parseNumber();

    void parseIRI();

    void parseName();

    void parseBlankNode();

    void parseVariable();

    void parseAtWord();

    // Marks the look-ahead and consumes a run of '.', returning its length;
    // the dots enter the token only through appendDots.
    size_t skipDotRun() {
        markLookAhead();
        size_t dots = 0;
        while (currentIs('.')) {
            ++dots;
            nextCharacter();
        }
        return dots;
    }

    // Appends the dots of a run that a name item follows, with room for
    // the item too.
    void appendDots(size_t dots) {
        ensureTokenBufferRoom(dots + 5);
        for (; dots != 0; --dots)
            appendToToken('.');
    }

    // Takes the first character of a blank node label or a variable name, a
    // PN_CHARS_U character or a digit; anything else makes the token an
    // error and returns false.
    bool takeNameStart() {
        if (m_endOfInput || !TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_U_NUM, m_currentCharacter)) {
            m_tokenType = TOKEN_ERROR;
            return false;
        }
        takeCharacter();
        return true;
    }

    // Takes a run of name characters with embedded dots: a run of '.' stays in
    // the name only when a character of the class follows it.
    void takeNameWithDots(const TurtleSyntax::BitTable& pnTable, const uint8_t* runTable);

    // After the colon of a prefixed name: tries '%' and two hexadecimal digits
    // or the backslash and a PN_LOCAL_ESC character at the current character;
    // appends the item as written and returns true, or goes back and returns
    // false.
    bool tryLocalEscape();

    InputSource* m_inputSource;                          // not owned; null while unbound
    bool m_endOfInput;                                   // no character left; m_currentCharacter is stale
    uint32_t m_currentCharacter;                         // the first character not yet consumed
    uint64_t m_currentLine;
    uint64_t m_currentColumn;
    std::unique_ptr<InputSource::Position> m_lookAheadPosition;
    std::unique_ptr<InputSource::Position> m_sequencePosition;   // for a UTF-8 sequence across blocks
    LookAheadState m_lookAheadState;
    TokenType m_tokenType;
    std::string m_tokenBuffer;                           // the token's UTF-8 text, not terminated; m_tokenBufferSize bytes
    uint64_t m_tokenBufferSize;                          // grows with the tokens; back to the first size after a long one
    MemoryCharge m_tokenBufferCharge;                    // the buffer's size once it has grown
    std::string m_errorDescription;                      // of the current error token; empty: none
    uint64_t m_tokenLength;
    uint64_t m_tokenStartLine;
    uint64_t m_tokenStartColumn;
    uint64_t m_lastTokenEndLine;                         // set at the first TOKEN_EOF
    uint64_t m_lastTokenEndColumn;

};

#endif // ZARVO_FORMATS_TURTLE_TURTLETOKENIZER_H
