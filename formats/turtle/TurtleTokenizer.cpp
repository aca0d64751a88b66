/*
 * Splits Turtle text into tokens, reading it block by block from an InputSource. After
 * initialize() has bound a source, a call of nextToken() skips blanks and comments and picks a
 * parse method by the first character, which leaves the kind in m_tokenType and the text in the
 * first m_tokenLength bytes of m_tokenBuffer. The methods share one character of look-ahead:
 * m_currentCharacter has been taken from the block already, and the source's m_current points just
 * after it. Where the meaning of a character depends on what follows, a method marks the place,
 * reads on and goes back if need be. Plain ASCII stretches bypass this character path and are
 * copied as runs. After an error token, recover() moves on to a place where reading can resume.
 */
#include "formats/turtle/TurtleTokenizer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/MemoryLimits.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/TurtleSyntax.h"
#include "util/UTF8.h"

// ---- Run tables ----
//
// The ASCII members of a character class, for taking a run of them straight
// from the source block in one copy. None holds U+000A, so a run never
// changes the line, and every byte of a run is one column.

using RunTable = std::array<uint8_t, 256>;

// Bytes from 0x80 on stay 0 whatever the arguments, so a run stops before a multi-byte character,
// which has to be decoded on its own. The extra characters come as a null-terminated string.
static constexpr RunTable buildRunTable(bool letters, bool digits, const char* others) {
    RunTable table{};
    for (unsigned c = 0; c < 128; ++c) {
        if (letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            table[c] = 1;
        if (digits && c >= '0' && c <= '9')
            table[c] = 1;
    }
    for (; *others != 0; ++others)
        table[static_cast<unsigned char>(*others)] = 1;
    return table;
}

// Starts from 0x21 to 0x7F, which leaves out the controls and the space, and then strikes out the
// ASCII characters that end the plain part of an IRI. getNonIRIBytes() states the same set in its
// negative, and the two must change together: full steps of sixteen bytes use that one, the rest
// of a block uses this table.
static constexpr RunTable buildIRIRunTable() {
    RunTable table{};
    for (unsigned c = 0x21; c < 0x80; ++c)
        table[c] = 1;
    for (const char* excluded = "<>\"{}|^`\\"; *excluded != 0; ++excluded)
        table[static_cast<unsigned char>(*excluded)] = 0;
    return table;
}

// Both quotes are left out, whichever one opened the string, so one table serves both kinds;
// parseQuotedString() appends the other quote as a single character. Line feed and carriage return
// are out because they end a short string. getNonStringBytes() must name exactly the bytes left
// out here.
static constexpr RunTable buildStringRunTable() {
    RunTable table{};
    for (unsigned c = 0; c < 0x80; ++c)
        table[c] = 1;
    for (const char* excluded = "\"'\\\n\r"; *excluded != 0; ++excluded)
        table[static_cast<unsigned char>(*excluded)] = 0;
    return table;
}

// Each of these name tables stands for the ASCII part of the character class that it is passed
// along with. If a class changes, its table must follow, or ASCII and other characters would be
// judged by different rules.
static constexpr RunTable RUN_PN_CHARS = buildRunTable(true, true, "_-");
static constexpr RunTable RUN_PN_CHARS_COLON = buildRunTable(true, true, "_-:");
// No '-' here, unlike the two tables above: in a variable it ends the name, so ?a-1 reads as ?a,
// '-' and 1.
static constexpr RunTable RUN_PN_CHARS_VAR2 = buildRunTable(true, true, "_");
static constexpr RunTable RUN_IRI = buildIRIRunTable();
static constexpr RunTable RUN_STRING = buildStringRunTable();

// The first byte from the position on that is not in the run table, or the
// end.
static const uint8_t* findRunEnd(const uint8_t* runTable, const uint8_t* position, const uint8_t* const end) noexcept {
    while (position != end && runTable[*position] != 0)
        ++position;
    return position;
}

// The same for the two runs that make up most of the bytes of a data file,
// the text of IRIs and strings, sixteen bytes at a step where the machine
// can test them at once. The tests name the bytes that are NOT in the run
// table; as signed bytes, those from 0x80 on are below zero.
#if defined(__SSE2__)

static __m128i isByte(__m128i bytes, char c) noexcept {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Bit i of the result is set when byte i cannot be in an IRI run; zero means that all sixteen can.
// The signed comparison with 0x21 catches two groups at once: 0x00 to 0x20, and the bytes from
// 0x80 on, which count as negative.
static int getNonIRIBytes(__m128i bytes) noexcept {
    const __m128i controlsAndSpace = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21));
    const __m128i brackets = _mm_or_si128(_mm_or_si128(isByte(bytes, '<'), isByte(bytes, '>')), _mm_or_si128(isByte(bytes, '{'), isByte(bytes, '}')));
    const __m128i others = _mm_or_si128(_mm_or_si128(isByte(bytes, '"'), isByte(bytes, '|')), _mm_or_si128(_mm_or_si128(isByte(bytes, '^'), isByte(bytes, '`')), isByte(bytes, '\\')));
    return _mm_movemask_epi8(_mm_or_si128(controlsAndSpace, _mm_or_si128(brackets, others)));
}

// The same bit layout as getNonIRIBytes(). Comparing with zero catches only the bytes from 0x80
// on, since controls other than the two line ends may stand in a string run.
static int getNonStringBytes(__m128i bytes) noexcept {
    const __m128i nonASCII = _mm_cmplt_epi8(bytes, _mm_setzero_si128());
    const __m128i quotes = _mm_or_si128(isByte(bytes, '"'), isByte(bytes, '\''));
    const __m128i others = _mm_or_si128(isByte(bytes, '\\'), _mm_or_si128(isByte(bytes, '\n'), isByte(bytes, '\r')));
    return _mm_movemask_epi8(_mm_or_si128(nonASCII, _mm_or_si128(quotes, others)));
}

// The test is a template argument, so it is fixed at compile time for each kind of run. It must
// agree with the run table, which decides for the last bytes.
template<int (*getNonRunBytes)(__m128i)>
static const uint8_t* findRunEndInSteps(const uint8_t* runTable, const uint8_t* position, const uint8_t* const end) noexcept {
    while (end - position >= 16) {
        // The unaligned load is needed because a run can start at any byte of the block.
        const int nonRunBytes = getNonRunBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(position)));
        // The lowest set bit belongs to the first byte outside the run: a mask of 0x0048 has bits
        // 3 and 6 set, and the run ends at position + 3.
        if (nonRunBytes != 0)
            return position + __builtin_ctz(static_cast<unsigned>(nonRunBytes));
        position += 16;
    }
    // Fewer than sixteen bytes are left here, and another full load would read past the end of the
    // block.
    return findRunEnd(runTable, position, end);
}

static const uint8_t* findIRIRunEnd(const uint8_t* position, const uint8_t* end) noexcept {
    return findRunEndInSteps<getNonIRIBytes>(RUN_IRI.data(), position, end);
}

static const uint8_t* findStringRunEnd(const uint8_t* position, const uint8_t* end) noexcept {
    return findRunEndInSteps<getNonStringBytes>(RUN_STRING.data(), position, end);
}

#else

static const uint8_t* findIRIRunEnd(const uint8_t* position, const uint8_t* end) noexcept {
    return findRunEnd(RUN_IRI.data(), position, end);
}

static const uint8_t* findStringRunEnd(const uint8_t* position, const uint8_t* end) noexcept {
    return findRunEnd(RUN_STRING.data(), position, end);
}

#endif

static bool isWhiteSpace(uint32_t c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static bool isHexDigit(uint32_t c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit() has accepted. The order of the tests relies on ASCII
// placing digits before upper-case and those before lower-case letters: 'b' passes both tests and
// gives 0x62 - 0x61 + 10 = 11.
static uint32_t hexDigitValue(uint32_t c) noexcept {
    if (c <= '9')
        return c - '0';
    if (c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

static bool isASCIILetter(uint32_t c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ---- Construction and binding ----

static constexpr uint64_t INITIAL_TOKEN_BUFFER_SIZE = 1024;

// Before a source is bound, m_endOfInput is true, so nextToken() gives TOKEN_EOF without touching
// the null source pointer. The first INITIAL_TOKEN_BUFFER_SIZE bytes of the buffer are not charged
// to m_tokenBufferCharge; only growth beyond them is.
TurtleTokenizer::TurtleTokenizer() :
    m_inputSource(nullptr),
    m_endOfInput(true),
    m_currentCharacter(0),
    m_currentLine(0),
    m_currentColumn(0),
    m_lookAheadPosition(),
    m_sequencePosition(),
    m_lookAheadState{ true, 0, 0, 0 },
    m_tokenType(TOKEN_NONE),
    m_tokenBuffer(INITIAL_TOKEN_BUFFER_SIZE, '\0'),
    m_tokenBufferSize(INITIAL_TOKEN_BUFFER_SIZE),
    m_tokenBufferCharge(),
    m_errorDescription(),
    m_tokenLength(0),
    m_tokenStartLine(0),
    m_tokenStartColumn(0),
    m_lastTokenEndLine(0),
    m_lastTokenEndColumn(0)
{
}

TurtleTokenizer::~TurtleTokenizer() {
}

// Only a pointer to the source is kept, so the source must outlive the binding. No token is read
// yet: the type is TOKEN_NONE until the first nextToken(). The token buffer is taken over from an
// earlier input.
void TurtleTokenizer::initialize(InputSource& inputSource) {
    m_inputSource = &inputSource;
    m_endOfInput = false;
    m_currentCharacter = 0;
    m_currentLine = 1;
    m_currentColumn = 1;
    // The positions are made by the source itself, so they fit its own way of going back and have
    // to be made anew for each source.
    m_lookAheadPosition = inputSource.createPosition();
    m_sequencePosition = inputSource.createPosition();
    m_tokenType = TOKEN_NONE;
    m_errorDescription.clear();
    m_tokenLength = 0;
    m_tokenStartLine = 0;
    m_tokenStartColumn = 0;
    m_lastTokenEndLine = 1;
    m_lastTokenEndColumn = 1;
    readCharacter();
    // A leading byte-order mark, which editors on some systems write, says
    // only that the text is UTF-8; it is no character of the text.
    if (!m_endOfInput && m_currentCharacter == BYTE_ORDER_MARK)
        readCharacter();
}

// Lets go of what belongs to the source, the pointer and both positions. The token buffer stays
// for the next input.
void TurtleTokenizer::deinitialize() noexcept {
    m_inputSource = nullptr;
    m_lookAheadPosition.reset();
    m_sequencePosition.reset();
    m_tokenType = TOKEN_NONE;
    m_errorDescription.clear();
    m_tokenLength = 0;
    m_tokenStartLine = 0;
    m_tokenStartColumn = 0;
}

// ---- Characters ----

void TurtleTokenizer::readCharacterAtBlockEnd() {
    InputSource& source = *m_inputSource;
    // A loop and not a single test, so that a block that turns out empty is passed over and the
    // next one is loaded.
    while (source.m_current == source.m_blockEnd) {
        if (!source.m_moreBlocks) {
            // m_currentCharacter keeps its old value at the end of the input, which is why the
            // parse methods test m_endOfInput before they trust it.
            m_endOfInput = true;
            return;
        }
        source.loadNextBlock();
    }
    readCharacter();
}

// Called with the lead already taken, so the source stands on the byte after it. The bytes C3 A9
// give U+00E9 and both are used up; C3 followed by 'a' gives U+00C3, and the 'a' is read next as a
// character of its own.
void TurtleTokenizer::decodeMultiByteCharacter(uint8_t lead) {
    // Unless the bytes after it make a valid sequence with it, the lead
    // reads as its Latin-1 character, and reading goes on with the byte
    // after it (util/UTF8.h).
    m_currentCharacter = lead;
    const size_t length = getUTF8SequenceLength(lead);
    if (length == 0)
        return;
    InputSource& source = *m_inputSource;
    const size_t following = length - 1;
    const size_t inBlock = static_cast<size_t>(source.m_blockEnd - source.m_current);
    // Only looks at the bytes and does not move the source, so on a broken sequence a plain return
    // leaves reading at the byte after the lead.
    for (size_t index = 0; index < following && index < inBlock; ++index)
        if (!continuesUTF8Sequence(lead, index + 1, source.m_current[index]))
            return;
    if (inBlock >= following) {
        m_currentCharacter = decodeValidUTF8Sequence(lead, source.m_current, length);
        source.m_current += following;
        if (source.m_current == source.m_blockEnd && source.m_moreBlocks)
            source.loadNextBlock();
        return;
    }
    // By the source's invariant, a block that ends early is the last one:
    // the input ends inside the sequence.
    if (!source.m_moreBlocks)
        return;
    decodeSequenceAcrossBlocks(lead, length);
}

void TurtleTokenizer::decodeSequenceAcrossBlocks(uint8_t lead, size_t length) {
    // The sequence goes on in the next block, which is loaded to see it;
    // if it is broken there, reading goes back to the byte after the lead.
    // That byte is in this block, and the sequence reaches at most into the
    // next one (blocks hold at least two bytes, all but the last), to which
    // every source can go back.
    InputSource& source = *m_inputSource;
    // Has a position of its own, apart from m_lookAheadPosition, because a character can be
    // decoded while a look-ahead is marked; sharing one would lose the mark.
    source.savePosition(*m_sequencePosition);
    // The bytes left in this block continue the sequence, and fewer are
    // left than it needs.
    uint8_t bytes[3];
    size_t taken = 0;
    const size_t inBlock = static_cast<size_t>(source.m_blockEnd - source.m_current);
    // The caller has compared these bytes with the lead already, so they are copied without
    // another test. At most two come from here, since three would complete even the longest
    // sequence.
    while (taken < inBlock)
        bytes[taken++] = *source.m_current++;
    source.loadNextBlock();
    // The lead is not in bytes, hence taken + 1. For E2 82 AC with the block ending after 82,
    // taken is 1 after the first block; AC from the next block makes it 2, 2 + 1 equals the length
    // 3, and the result is U+20AC.
    while (taken + 1 < length) {
        if (source.m_current == source.m_blockEnd || !continuesUTF8Sequence(lead, taken + 1, *source.m_current)) {
            // m_currentCharacter needs no reset: decodeMultiByteCharacter() has set it to the lead
            // before this call. An input that ends inside the sequence comes here too.
            source.restorePosition(*m_sequencePosition);
            return;
        }
        bytes[taken++] = *source.m_current++;
        if (source.m_current == source.m_blockEnd && source.m_moreBlocks)
            source.loadNextBlock();
    }
    m_currentCharacter = decodeValidUTF8Sequence(lead, bytes, length);
}

// Writes straight into the buffer and checks no room, so up to four bytes must be free after
// m_tokenLength. U+20AC takes the middle branch and becomes E2 82 AC.
void TurtleTokenizer::appendMultiByteToToken(uint32_t codePoint) {
    char* const output = m_tokenBuffer.data() + m_tokenLength;
    if (codePoint < 0x800) {
        output[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        output[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        m_tokenLength += 2;
    }
    else if (codePoint < 0x10000) {
        output[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        output[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        output[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        m_tokenLength += 3;
    }
    else if (codePoint <= 0x10FFFF) {
        output[0] = static_cast<char>(0xF0 | (codePoint >> 18));
        output[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        output[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        output[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        m_tokenLength += 4;
    }
    // Code points above U+10FFFF have no UTF-8 form and are dropped.
}

// Replaces the buffer by one at least twice as long, or throws. The new one is filled completely
// before the swap, so when this throws, the token's text and m_tokenBufferSize are unchanged and
// the message can still tell the size reached.
void TurtleTokenizer::extendTokenBuffer() {
    // Growing by a fixed step would copy a long literal quadratically often.
    const uint64_t doubled = m_tokenBufferSize * 2;
    // Rounds up to a multiple of 1024. The size may start from a string's capacity that
    // takeLongTokenText() left: 1500 doubles to 3000 and becomes 3072.
    const uint64_t newSize = (doubled + 1023) / 1024 * 1024;
    // While the text is copied, the old buffer is held too.
    const uint64_t chargedBefore = m_tokenBufferCharge.getChargedBytes();
    // On the first growth nothing is charged yet, and the charge goes to 2048. On the next it goes
    // to 2048 + 4096 = 6144 for the time of the copy and falls to 4096 at the end.
    if (!m_tokenBufferCharge.tryChargeTo(chargedBefore + newSize))
        throwTokenTooLong(false);
    std::string newBuffer;
    try {
        newBuffer.resize(static_cast<size_t>(newSize));
    }
    catch (const std::bad_alloc&) {
        // Giving back never fails.
        (void)m_tokenBufferCharge.tryChargeTo(chargedBefore);
        throwTokenTooLong(true);
    }
    std::memcpy(newBuffer.data(), m_tokenBuffer.data(), static_cast<size_t>(m_tokenLength));
    m_tokenBuffer.swap(newBuffer);
    m_tokenBufferSize = newSize;
    (void)m_tokenBufferCharge.tryChargeTo(newSize);
}

// Hands over the token's text by swapping storage, so a long literal is not copied. Afterwards the
// token's text is empty, so whoever needs it from the tokenizer must read it before this call.
void TurtleTokenizer::takeLongTokenText(std::string& text) {
    // The buffer string is as long as the whole buffer, not as the token, and has to be cut to the
    // text before it is given away.
    m_tokenBuffer.resize(static_cast<size_t>(m_tokenLength));
    text.swap(m_tokenBuffer);
    m_tokenLength = 0;
    // The string's old storage becomes the buffer, unless it is long too.
    if (m_tokenBuffer.capacity() > LONG_TOKEN_LENGTH)
        std::string().swap(m_tokenBuffer);
    // The capacity taken over is used in full, and the resize allocates only if that capacity is
    // below the initial size. A buffer of the initial size is charged with 0, as after
    // construction.
    m_tokenBufferSize = std::max<uint64_t>(m_tokenBuffer.capacity(), INITIAL_TOKEN_BUFFER_SIZE);
    m_tokenBuffer.resize(static_cast<size_t>(m_tokenBufferSize));
    (void)m_tokenBufferCharge.tryChargeTo(m_tokenBufferSize > INITIAL_TOKEN_BUFFER_SIZE ? m_tokenBufferSize : 0);
}

// Called between tokens, so that one very long token does not hold its memory for the rest of the
// input. The text is lost, which is why nextToken() sets m_tokenLength to 0 first.
void TurtleTokenizer::releaseLongTokenBuffer() noexcept {
    // The text of the token before is no longer needed.
    std::string buffer;
    // The small buffer is made before the long one is given up. If that fails, nothing has changed
    // and the charge still fits the buffer that is kept.
    try {
        buffer.resize(INITIAL_TOKEN_BUFFER_SIZE);
    }
    catch (const std::bad_alloc&) {
        // The long buffer stays; it is released with the tokenizer.
        return;
    }
    m_tokenBuffer.swap(buffer);
    m_tokenBufferSize = INITIAL_TOKEN_BUFFER_SIZE;
    m_tokenBufferCharge.releaseAll();
}

const std::string& TurtleTokenizer::getInputName() const noexcept {
    // Gives an unbound tokenizer something to return by reference; throwTokenTooLong() words its
    // message differently for an empty name.
    static const std::string s_noName;
    return m_inputSource == nullptr ? s_noName : m_inputSource->getName();
}

// Must be called before m_tokenBufferSize changes, since the message gives it as the length that
// the token has outgrown. The flag tells a failed allocation from a refused charge.
void TurtleTokenizer::throwTokenTooLong(bool refusedBySystem) const {
    const std::string& name = getInputName();
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The token at line ", m_tokenStartLine, ", column ", m_tokenStartColumn,
        name.empty() ? std::string(" of the input") : " of the file '" + printableFileName(name) + "'", " is longer than ", m_tokenBufferSize,
        " bytes, and ", refusedBySystem ? describeMemoryRefusal("the system refused the memory for more of it") : std::string("the memory that the process has left cannot hold more of it"), "; the input is not read on.");
}

// This and the two tests below check for the end of the input first, because the last character
// read is still in m_currentCharacter then.
bool TurtleTokenizer::currentIsHexDigit() const noexcept {
    return !m_endOfInput && isHexDigit(m_currentCharacter);
}

bool TurtleTokenizer::currentIsASCIILetter() const noexcept {
    return !m_endOfInput && isASCIILetter(m_currentCharacter);
}

bool TurtleTokenizer::currentIsASCIILetterOrDigit() const noexcept {
    return !m_endOfInput && (isASCIILetter(m_currentCharacter) || (m_currentCharacter >= '0' && m_currentCharacter <= '9'));
}

// The current character must itself be in the run table: the search starts at the byte after it,
// and takeRunTo() appends it unseen.
void TurtleTokenizer::takeRun(const uint8_t* runTable) {
    takeRunTo(findRunEnd(runTable, m_inputSource->m_current, m_inputSource->m_blockEnd));
}

// Appends the current character and the bytes up to runEnd, then reads the character after them.
// The current character must be ASCII, as it is stored as one byte. A run that reaches the end of
// the block is only a part; the callers' loops go on with it in the next block.
void TurtleTokenizer::takeRunTo(const uint8_t* runEnd) {
    InputSource& source = *m_inputSource;
    const uint8_t* const start = source.m_current;
    const size_t runLength = static_cast<size_t>(runEnd - start);
    // The run itself writes runLength + 1 bytes. The other four are as many as
    // appendMultiByteToToken() writes at most.
    ensureTokenBufferRoom(runLength + 5);
    char* const output = m_tokenBuffer.data() + m_tokenLength;
    output[0] = static_cast<char>(m_currentCharacter);
    std::memcpy(output + 1, start, runLength);
    m_tokenLength += runLength + 1;
    // With 'a' current and "bc" ahead, runLength is 2 and the column moves by 3. The line needs no
    // change, as a run holds no line feed, and so readCharacter() is enough at the end.
    m_currentColumn += runLength + 1;
    source.m_current = runEnd;
    if (runEnd == source.m_blockEnd && source.m_moreBlocks)
        source.loadNextBlock();
    readCharacter();
}

// Stops at the first character outside the class and leaves it current; taking nothing is no
// error. ASCII is judged by the run table alone and everything else by the class table, so both
// must describe the same class.
void TurtleTokenizer::takeWhileInClass(const TurtleSyntax::BitTable& table, const uint8_t* runTable) {
    while (!m_endOfInput) {
        const uint32_t c = m_currentCharacter;
        if (c < 0x80) {
            if (runTable[c] == 0)
                return;
            takeRun(runTable);
        }
        else if (TurtleSyntax::isInPNClass(table, c))
            takeCharacter();
        else
            return;
    }
}

// There is one mark only, and a new one replaces it, so a method must not mark again while it may
// still have to go back. The source's position lies after the current character, so that
// character, the end flag, line and column are saved beside it.
void TurtleTokenizer::markLookAhead() {
    m_inputSource->savePosition(*m_lookAheadPosition);
    m_lookAheadState.m_endOfInput = m_endOfInput;
    m_lookAheadState.m_currentCharacter = m_currentCharacter;
    m_lookAheadState.m_currentLine = m_currentLine;
    m_lookAheadState.m_currentColumn = m_currentColumn;
}

// Does not touch the token's text. Callers either append nothing until the look-ahead has
// succeeded or, like parseIRI(), cut the text themselves.
void TurtleTokenizer::returnToLookAhead() {
    m_inputSource->restorePosition(*m_lookAheadPosition);
    m_endOfInput = m_lookAheadState.m_endOfInput;
    m_currentCharacter = m_lookAheadState.m_currentCharacter;
    m_currentLine = m_lookAheadState.m_currentLine;
    m_currentColumn = m_lookAheadState.m_currentColumn;
}

// Reads exactly the given number of digits, most significant first: 00E9 gives 0, 0, 0xE, 0xE9. A
// character that is no digit has been used up when this returns false, so the callers give up the
// token. Eight digits just fill the 32 bits.
bool TurtleTokenizer::readHexadecimalEscape(unsigned numberOfDigits, uint32_t& value) {
    value = 0;
    for (; numberOfDigits != 0; --numberOfDigits) {
        if (m_endOfInput)
            return false;
        const uint32_t c = m_currentCharacter;
        nextCharacter();
        if (!isHexDigit(c))
            return false;
        value = (value << 4) | hexDigitValue(c);
    }
    return true;
}

// Called with the first digit current. A false result comes in two kinds: m_errorDescription is
// set if the number names no character, and left alone if the digits are bad, so that the caller
// can give its own reason.
bool TurtleTokenizer::readEscapedCodePoint(uint32_t escapeLetter, uint32_t& codePoint) {
    if (!readHexadecimalEscape(escapeLetter == 'u' ? 4 : 8, codePoint))
        return false;
    const char* problem = nullptr;
    if (codePoint > 0x10FFFF)
        problem = "names no character: code points end at U+10FFFF";
    else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
        problem = "is the second half of a surrogate pair, and no first half comes before it: alone it names no character";
    else if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
        uint32_t secondHalf = 0;
        if (currentIs('\\')) {
            nextCharacter();
            if (currentIs('u')) {
                nextCharacter();
                if (readHexadecimalEscape(4, secondHalf) && secondHalf >= 0xDC00 && secondHalf <= 0xDFFF) {
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (secondHalf - 0xDC00);
                    return true;
                }
            }
        }
        problem = "is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character";
    }
    if (problem == nullptr)
        return true;
    // The longest text is a backslash, 'U' and eight digits, eleven bytes with the final zero.
    char escape[16];
    std::snprintf(escape, sizeof(escape), escapeLetter == 'u' ? "\\u%04X" : "\\U%08X", static_cast<unsigned>(codePoint));
    m_errorDescription = buildMessage("The escape '", escape, "' ", problem, ".");
    return false;
}

// The word passed in must be in lower case: only the token's letters are folded, so an upper-case
// letter in the argument would match nothing. Only ASCII letters are folded.
bool TurtleTokenizer::isBareWordIgnoreCase(std::string_view lowerCaseWord) const noexcept {
    if (m_tokenType != TOKEN_BARE_WORD || m_tokenLength != lowerCaseWord.size())
        return false;
    for (size_t index = 0; index < lowerCaseWord.size(); ++index) {
        char c = m_tokenBuffer[index];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCaseWord[index])
            return false;
    }
    return true;
}

// ---- Tokens ----

void TurtleTokenizer::skipWhiteSpaceAndComments() {
    // On entry the reader stands just after the token before, so this is where that token ended.
    // It is kept only if the input ends here, which lets an unexpected end be reported at the last
    // token and not after trailing blanks or comments.
    const uint64_t lastTokenEndLine = m_currentLine;
    const uint64_t lastTokenEndColumn = m_currentColumn;
    bool inComment = false;
    for (;;) {
        if (m_endOfInput) {
            // m_tokenType still names the token before. Once it is TOKEN_EOF, a further
            // nextToken() must not overwrite the recorded end with the end of the input.
            if (m_tokenType != TOKEN_EOF) {
                m_lastTokenEndLine = lastTokenEndLine;
                m_lastTokenEndColumn = lastTokenEndColumn;
            }
            return;
        }
        const uint32_t c = m_currentCharacter;
        if (inComment) {
            if (c == '\n')
                inComment = false;
            else {
                // Jump to the comment's line feed within the block: a line
                // feed is never part of a multi-byte sequence, and the
                // columns inside a comment are reset at its end anyway.
                InputSource& source = *m_inputSource;
                const void* const lineFeed = std::memchr(source.m_current, '\n', static_cast<size_t>(source.m_blockEnd - source.m_current));
                if (lineFeed != nullptr) {
                    // Makes the line feed the current character without using it up, so the next
                    // round leaves the comment and nextCharacter() counts the line.
                    source.m_current = static_cast<const uint8_t*>(lineFeed);
                    readCharacter();
                }
                else {
                    // Gives up the rest of the block; readCharacter() then loads the next one, or
                    // finds the end of the input, which also ends the comment.
                    source.m_current = source.m_blockEnd;
                    readCharacter();
                }
                continue;
            }
            nextCharacter();
        }
        else if (c == '#') {
            inComment = true;
            nextCharacter();
        }
        else if (isWhiteSpace(c))
            nextCharacter();
        else
            return;
    }
}

// The previous token's text and description are gone after this call. The parse method leaves the
// first character after its token current, and the next call starts from there. An error at a
// character that starts no token leaves it unread, so calling again without recover() gives the
// same error at the same place.
void TurtleTokenizer::nextToken() {
    m_tokenLength = 0;
    // Only an error token has a description.
    if (m_tokenType == TOKEN_ERROR)
        m_errorDescription.clear();
    if (m_tokenBufferSize > LONG_TOKEN_LENGTH)
        releaseLongTokenBuffer();
    skipWhiteSpaceAndComments();
    if (m_endOfInput) {
        m_tokenType = TOKEN_EOF;
        return;
    }
    // Set only after blanks and comments are skipped, and before parsing, since
    // throwTokenTooLong() reports this place. For TOKEN_EOF it keeps the start of the token
    // before.
    m_tokenStartLine = m_currentLine;
    m_tokenStartColumn = m_currentColumn;
    switch (m_currentCharacter) {
    case '"':
    case '\'':
        // parseQuotedString() reports by its result, whereas the other parse methods set
        // m_tokenType themselves.
        if (parseQuotedString())
            m_tokenType = TOKEN_QUOTED_STRING;
        else {
            m_tokenType = TOKEN_ERROR;
            // The escape rules name their own fault; any other failure is
            // a string that the line or the input ended before it closed.
            if (m_errorDescription.empty())
                m_errorDescription = "Invalid token: unterminated string.";
        }
        break;
    case '?':
    case '$':
        parseVariable();
        break;
    case '<':
        parseIRI();
        break;
    case '@':
        parseAtWord();
        break;
    case '_':
        parseBlankNode();
        break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    // A sign is not part of a number here: '+' and '-' are punctuation, so -1 comes out as two
    // tokens. A '.' may start a number, as in .5, or stand alone.
    case '.':
        parseNumber();
        break;
    case '(': case ')': case '*': case '+': case ',': case '-': case '/':
    case ';': case '=': case '[': case ']': case '{': case '}':
    case '!': case '>': case '^': case '&': case '|':
        parsePunctuation();
        break;
    // Letters and ':' come here, but so does any character that starts nothing; parseName() turns
    // those into an error token.
    default:
        parseName();
        break;
    }
}

// Drops the rest of a faulty stretch up to the next white space, which stays unread for
// nextToken(). Does nothing unless the current token is an error. The skipping knows nothing of
// strings or comments, so after an error inside a string the next token may start in the middle of
// its text.
void TurtleTokenizer::recover() {
    if (m_tokenType == TOKEN_ERROR)
        m_errorDescription.clear();
    while (m_tokenType == TOKEN_ERROR) {
        if (m_endOfInput) {
            m_tokenType = TOKEN_EOF;
            return;
        }
        if (isWhiteSpace(m_currentCharacter)) {
            m_tokenType = TOKEN_NONE;
            return;
        }
        nextCharacter();
    }
}

void TurtleTokenizer::parsePunctuation() {
    const uint32_t c = m_currentCharacter;
    takeCharacter();
    // Set before the cases, so that only a lone '&' or '|' has to change it: these two exist only
    // doubled. '<' and "<=" come from parseIRI(), ":-" from parseName().
    m_tokenType = TOKEN_PUNCTUATION;
    switch (c) {
    case '!':
    case '>':
        if (currentIs('='))
            takeCharacter();
        break;
    case '^':
        if (currentIs('^'))
            takeCharacter();
        break;
    case '&':
    case '|':
        if (currentIs(c))
            takeCharacter();
        else
            m_tokenType = TOKEN_ERROR;
        break;
    default:
        break;
    }
}

// The token's text keeps the number as it was written; nothing is computed here. A dot or an
// exponent letter joins the number only if digits follow.
void TurtleTokenizer::parseNumber() {
    if (m_currentCharacter == '.') {
        takeCharacter();
        if (!currentIsDigit()) {
            m_tokenType = TOKEN_PUNCTUATION;
            return;
        }
        m_tokenType = TOKEN_NUMBER;
        while (currentIsDigit())
            takeCharacter();
    }
    else {
        m_tokenType = TOKEN_NUMBER;
        takeCharacter();
        while (currentIsDigit())
            takeCharacter();
        if (currentIs('.')) {
            // The dot is held back until a digit is seen after it, because going back would not
            // remove it from the text. "5." gives the number 5 and then '.', which can end a
            // statement; "5.2" is one number.
            markLookAhead();
            nextCharacter();
            if (currentIsDigit()) {
                appendToToken('.');
                while (currentIsDigit())
                    takeCharacter();
            }
            else
                returnToLookAhead();
        }
    }
    // 1e-3 is one number, while in 1em the letter is given back, and the token 1 is followed by
    // the word em. The letter and the sign are kept aside until a digit proves the exponent; a
    // sign of 0 stands for none.
    if (currentIs('e') || currentIs('E')) {
        const uint32_t exponentLetter = m_currentCharacter;
        markLookAhead();
        nextCharacter();
        uint32_t sign = 0;
        if (currentIs('+') || currentIs('-')) {
            sign = m_currentCharacter;
            nextCharacter();
        }
        if (currentIsDigit()) {
            appendToToken(exponentLetter);
            if (sign != 0)
                appendToToken(sign);
            while (currentIsDigit())
                takeCharacter();
        }
        else
            returnToLookAhead();
    }
}

// A '<' opens an IRI or is an operator, and only the text after it can tell. It is read as an IRI
// first; a character that no IRI holds, or an end of input before '>', makes it '<' or "<=". The
// brackets are not part of an IRI's text.
void TurtleTokenizer::parseIRI() {
    nextCharacter();
    if (m_endOfInput) {
        appendToToken('<');
        m_tokenType = TOKEN_PUNCTUATION;
        return;
    }
    // Nearly every IRI is a run of plain characters up to its '>' inside
    // the block: it is taken at once, with no look-ahead to go back to.
    InputSource& source = *m_inputSource;
    if (m_currentCharacter < 0x80 && RUN_IRI[m_currentCharacter] != 0) {
        const uint8_t* const runEnd = findIRIRunEnd(source.m_current, source.m_blockEnd);
        if (runEnd != source.m_blockEnd && *runEnd == '>') {
            const size_t runLength = static_cast<size_t>(runEnd - source.m_current);
            ensureTokenBufferRoom(runLength + 5);
            char* const output = m_tokenBuffer.data() + m_tokenLength;
            output[0] = static_cast<char>(m_currentCharacter);
            std::memcpy(output + 1, source.m_current, runLength);
            m_tokenLength += runLength + 1;
            // For <ab> the current character is 'a' and runLength is 1; the column moves by 3, for
            // 'a', 'b' and the '>' that is passed over but not stored.
            m_currentColumn += runLength + 2;
            source.m_current = runEnd + 1;
            if (source.m_current == source.m_blockEnd && source.m_moreBlocks)
                source.loadNextBlock();
            readCharacter();
            m_tokenType = TOKEN_IRI;
            return;
        }
    }
    // Marked after the '<', so going back resumes with the character right behind it. The empty
    // IRI <> takes this way, since its '>' is in no run.
    markLookAhead();
    while (!m_endOfInput) {
        const uint32_t c = m_currentCharacter;
        if (c < 0x80 && RUN_IRI[c] != 0) {
            takeRunTo(findIRIRunEnd(source.m_current, source.m_blockEnd));
            continue;
        }
        nextCharacter();
        if (c == '>') {
            m_tokenType = TOKEN_IRI;
            return;
        }
        if (c == '\\') {
            if (m_endOfInput) {
                m_tokenType = TOKEN_ERROR;
                return;
            }
            const uint32_t escape = m_currentCharacter;
            nextCharacter();
            uint32_t value;
            if ((escape != 'u' && escape != 'U') || !readEscapedCodePoint(escape, value)) {
                m_tokenType = TOKEN_ERROR;
                return;
            }
            appendToToken(value);
            continue;
        }
        // The table is consulted only below 256; characters from there on are all taken.
        if (c < 256 && TurtleSyntax::IRIREF[c] == 0)
            break;
        appendToToken(c);
    }
    // No IRI: the '<' is an operator.
    m_tokenLength = 0;
    // In "<=5 " the characters "=5" are first taken as IRI text, until the space shows that it is
    // none. The text is cut to '<', reading goes back to the '=', and that is taken to give "<=".
    appendToToken('<');
    returnToLookAhead();
    if (currentIs('='))
        takeCharacter();
    m_tokenType = TOKEN_PUNCTUATION;
}

// Called on the opening quote. The text gets neither the quotes nor the escapes as written, but
// the characters they stand for. False means an error token; m_errorDescription then tells whether
// an escape was at fault.
bool TurtleTokenizer::parseQuotedString() {
    const uint32_t quote = m_currentCharacter;
    nextCharacter();
    if (m_endOfInput)
        return false;
    bool isLong = false;
    if (m_currentCharacter == quote) {
        nextCharacter();
        // Two quotes without a third are the complete empty string, also at the very end of the
        // input.
        if (m_endOfInput || m_currentCharacter != quote)
            return true;
        nextCharacter();
        isLong = true;
        if (m_endOfInput)
            return false;
    }
    // Here the input has not ended.
    for (;;) {
        const uint32_t c = m_currentCharacter;
        // Usual text goes through in runs. Quotes, backslashes, line ends and characters beyond
        // ASCII take the other branch one by one.
        if (c < 0x80 && RUN_STRING[c] != 0)
            takeRunTo(findStringRunEnd(m_inputSource->m_current, m_inputSource->m_blockEnd));
        else {
            nextCharacter();
            // Either line end breaks off a short string. In a long one both are kept exactly as
            // they stand in the input.
            if (c == '\n' || c == '\r') {
                if (!isLong)
                    return false;
                appendToToken(c);
            }
            else if (c == quote) {
                if (!isLong)
                    return true;
                if (m_endOfInput)
                    return false;
                // A long string closes at the first three quotes in a row. One or two followed by
                // something else are text: in """a""b""" both inner quotes are appended once the
                // 'b' is seen, and reading goes on at the 'b'.
                if (m_currentCharacter == quote) {
                    nextCharacter();
                    if (m_endOfInput)
                        return false;
                    if (m_currentCharacter == quote) {
                        nextCharacter();
                        return true;
                    }
                    appendToToken(quote);
                    appendToToken(quote);
                }
                else
                    appendToToken(quote);
            }
            else if (c == '\\') {
                if (m_endOfInput)
                    return false;
                const uint32_t escape = m_currentCharacter;
                nextCharacter();
                switch (escape) {
                case '"':
                case '\'':
                case '\\':
                    appendToToken(escape);
                    break;
                case 'b':
                    appendToToken(0x08);
                    break;
                case 'f':
                    appendToToken(0x0C);
                    break;
                case 'n':
                    appendToToken(0x0A);
                    break;
                case 'r':
                    appendToToken(0x0D);
                    break;
                case 't':
                    appendToToken(0x09);
                    break;
                case 'u':
                case 'U': {
                    uint32_t value;
                    if (!readEscapedCodePoint(escape, value)) {
                        // A code point that names no character has its own
                        // reason; digits that are no hexadecimal number get
                        // this one.
                        if (m_errorDescription.empty())
                            m_errorDescription = "Invalid token: invalid escape sequence in a string.";
                        return false;
                    }
                    appendToToken(value);
                    break;
                }
                default:
                    m_errorDescription = "Invalid token: invalid escape sequence in a string.";
                    return false;
                }
            }
            else
                appendToToken(c);
        }
        // Keeps what the loop relies on: each round starts with a character that has really been
        // read.
        if (m_endOfInput)
            return false;
    }
}

// Takes a name that may have dots inside but not at its end: "a.b." gives "a.b" and leaves the
// last dot to be read as punctuation. The name's first character is the caller's business.
void TurtleTokenizer::takeNameWithDots(const TurtleSyntax::BitTable& table, const uint8_t* runTable) {
    for (;;) {
        takeWhileInClass(table, runTable);
        if (!currentIs('.'))
            return;
        const size_t dots = skipDotRun();
        // The dots are only counted at first. They enter the text when a character of the class
        // follows; otherwise reading goes back to the first of them.
        if (m_endOfInput || !TurtleSyntax::isInPNClass(table, m_currentCharacter)) {
            returnToLookAhead();
            return;
        }
        appendDots(dots);
    }
}

// Takes a '%' with two hexadecimal digits, or a backslash with a character that may be escaped.
// Both stay in the text as written: %41 adds three characters and is not decoded. On false,
// neither the text nor the reading position has changed, but an earlier look-ahead mark is lost.
bool TurtleTokenizer::tryLocalEscape() {
    if (currentIs('%')) {
        markLookAhead();
        nextCharacter();
        if (currentIsHexDigit()) {
            const uint32_t first = m_currentCharacter;
            nextCharacter();
            if (currentIsHexDigit()) {
                const uint32_t second = m_currentCharacter;
                nextCharacter();
                appendToToken('%');
                appendToToken(first);
                appendToToken(second);
                return true;
            }
        }
        returnToLookAhead();
        return false;
    }
    if (currentIs('\\')) {
        markLookAhead();
        nextCharacter();
        if (!m_endOfInput && TurtleSyntax::isInPN_LOCAL_ESC(m_currentCharacter)) {
            appendToToken('\\');
            takeCharacter();
            return true;
        }
        returnToLookAhead();
        return false;
    }
    return false;
}

// Tells four tokens apart: "word" without a colon is a bare word, "ex:" a prefix name, "ex:a" a
// prefixed name, and ":-" punctuation. The colon stays in the text. With neither a name character
// nor a colon at the start, nothing is taken and the token is an error.
void TurtleTokenizer::parseName() {
    m_tokenType = TOKEN_BARE_WORD;
    if (!m_endOfInput && TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_BASE, m_currentCharacter)) {
        takeCharacter();
        takeNameWithDots(TurtleSyntax::PN_CHARS, RUN_PN_CHARS.data());
    }
    if (!currentIs(':')) {
        if (m_tokenLength == 0)
            m_tokenType = TOKEN_ERROR;
        return;
    }
    takeCharacter();
    // A length of 1 means that the colon is the whole text so far, so only a colon without a
    // prefix can become ":-".
    if (m_tokenLength == 1 && currentIs('-')) {
        takeCharacter();
        m_tokenType = TOKEN_PUNCTUATION;
        return;
    }
    // The first character of the local part has a class of its own, apart from the one used for
    // the characters after it in the loop below.
    if (!m_endOfInput && TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_U_NUM_COLON, m_currentCharacter))
        takeCharacter();
    else if (!tryLocalEscape()) {
        m_tokenType = TOKEN_PREFIX_NAME;
        return;
    }
    m_tokenType = TOKEN_PREFIXED_NAME;
    for (;;) {
        if (!m_endOfInput && TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_COLON, m_currentCharacter)) {
            if (m_currentCharacter < 0x80)
                takeRun(RUN_PN_CHARS_COLON.data());
            else
                takeCharacter();
            continue;
        }
        if (currentIs('%') || currentIs('\\')) {
            if (tryLocalEscape())
                continue;
            // The '%' or backslash starts no valid escape: the name ends before it, and the
            // character is left for the next token.
            return;
        }
        if (!currentIs('.'))
            return;
        // A run of dots stays in the name only when a name item follows it.
        const size_t dots = skipDotRun();
        bool followed = false;
        if (!m_endOfInput && TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_COLON, m_currentCharacter)) {
            appendDots(dots);
            takeCharacter();
            followed = true;
        }
        else if (currentIs('%')) {
            // The escapes are spelled out here and not left to tryLocalEscape(), which would set a
            // new look-ahead mark and lose the one at the first dot. As the dots must come first
            // in the text, nothing is appended until the escape is complete.
            nextCharacter();
            if (currentIsHexDigit()) {
                const uint32_t first = m_currentCharacter;
                nextCharacter();
                if (currentIsHexDigit()) {
                    const uint32_t second = m_currentCharacter;
                    nextCharacter();
                    appendDots(dots);
                    appendToToken('%');
                    appendToToken(first);
                    appendToToken(second);
                    followed = true;
                }
            }
        }
        else if (currentIs('\\')) {
            nextCharacter();
            if (!m_endOfInput && TurtleSyntax::isInPN_LOCAL_ESC(m_currentCharacter)) {
                appendDots(dots);
                appendToToken('\\');
                takeCharacter();
                followed = true;
            }
        }
        if (!followed) {
            // Goes back to the first dot, past whatever was read of a broken escape. Nothing was
            // appended since then, so "ex:a." ends as "ex:a" with the dot still to be read.
            returnToLookAhead();
            return;
        }
    }
}

// The text keeps the "_:" in front. Without the colon the '_' alone is an error, since it starts
// no other token.
void TurtleTokenizer::parseBlankNode() {
    takeCharacter();
    if (!currentIs(':')) {
        m_tokenType = TOKEN_ERROR;
        return;
    }
    takeCharacter();
    // Returns without setting a token type, which is left to takeNameStart() when the name has no
    // valid start.
    if (!takeNameStart())
        return;
    takeNameWithDots(TurtleSyntax::PN_CHARS, RUN_PN_CHARS.data());
    m_tokenType = TOKEN_BLANK_NODE;
}

// The '?' or '$' stays in the text. Unlike blank node labels, variables hold no dots, so in "?x."
// the dot is a token of its own.
void TurtleTokenizer::parseVariable() {
    takeCharacter();
    if (!takeNameStart())
        return;
    takeWhileInClass(TurtleSyntax::PN_CHARS_VAR2, RUN_PN_CHARS_VAR2.data());
    m_tokenType = TOKEN_VARIABLE;
}

// Serves language tags and other words after an '@' alike, with the '@' kept in the text; telling
// them apart is left to the caller. A tag is one part of letters, then parts of letters or digits,
// each after a '-', as in @en-US.
void TurtleTokenizer::parseAtWord() {
    takeCharacter();
    if (!currentIsASCIILetter()) {
        m_tokenType = TOKEN_ERROR;
        return;
    }
    m_tokenType = TOKEN_AT_WORD;
    while (currentIsASCIILetter())
        takeCharacter();
    // A tag that went on with what no tag holds would otherwise be cut
    // there, and the rest read as tokens of their own: "v"@en--us would
    // become "v"@en followed by an error, or, for "w"@e1, followed by a
    // number taken for a graph name.
    if (currentIsDigit()) {
        takeMalformedLanguageTag("its first part holds letters only");
        return;
    }
    while (currentIs('-')) {
        takeCharacter();
        if (!currentIsASCIILetterOrDigit()) {
            takeMalformedLanguageTag("every '-' is followed by letters or digits");
            return;
        }
        while (currentIsASCIILetterOrDigit())
            takeCharacter();
    }
}

// Takes the rest of the tag first, so that the message shows all of it and reading resumes after
// it: for @en--us the token is the whole "@en--us". The text is shortened for the message by the
// limit of 100.
void TurtleTokenizer::takeMalformedLanguageTag(const char* reason) {
    while (currentIsASCIILetterOrDigit() || currentIs('-'))
        takeCharacter();
    m_tokenType = TOKEN_ERROR;
    m_errorDescription = buildMessage("The language tag '", printableText(getTokenText(), 100), "' is malformed: ", reason, ".");
}
