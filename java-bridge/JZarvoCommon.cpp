#include "java-bridge/JZarvoCommon.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "util/ExceptionConversion.h"
#include "util/HeapBytes.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/UTF8.h"

namespace {

    const char EXCEPTION_CLASS[] = "tech/zarvo/JZarvo/JRDFStoreException";
    const char FALLBACK_EXCEPTION_CLASS[] = "java/lang/Exception";

    void writeToErrorStream(const std::string& text) noexcept {
        std::fprintf(stderr, "exception in Zarvo: %s\n", text.c_str());
        std::fflush(stderr);
    }

    // Throws a new instance of the class with the message. Returns false,
    // having thrown nothing, when the class is not found.
    bool throwNew(JNIEnv* env, const char* className, const std::string& message) noexcept {
        const jclass exceptionClass = env->FindClass(className);
        if (exceptionClass == nullptr)
            return false;
        const LocalReference classReference(env, exceptionClass);
        return env->ThrowNew(exceptionClass, message.c_str()) == 0;
    }

}

void throwToJava(JNIEnv* env, const std::string& text) noexcept {
    // A Java exception already pending is what the caller will see; no JNI
    // call may follow it, so the text can only go to the error stream.
    if (env->ExceptionCheck()) {
        writeToErrorStream(text);
        return;
    }
    std::string message;
    try {
        message = toModifiedUTF8(text);
    }
    catch (...) {
        message = "Memory exhausted.";
    }
    if (throwNew(env, EXCEPTION_CLASS, message))
        return;
    // A failed look-up leaves its own error pending, and no JNI call may
    // follow it: the Java caller sees that error, the text goes here.
    if (env->ExceptionCheck()) {
        writeToErrorStream(text);
        return;
    }
    if (throwNew(env, FALLBACK_EXCEPTION_CLASS, message))
        return;
    writeToErrorStream(text);
}

void reportCurrentException(JNIEnv* env, const char* fixedText) noexcept {
    try {
        try {
            throw;
        }
        catch (const JavaSideException&) {
            // The Java exception that a JNI call left pending is the report.
            return;
        }
        catch (...) {
            // Every kind of failure becomes a JRDFStoreException; what was
            // thrown decides the text.
            const FailureReport report = getCurrentFailureReport();
            if (report.m_thrown == ExceptionKind::RDF_STORE_EXCEPTION)
                throwToJava(env, report.getText());
            else
                throwToJava(env, fixedText);
        }
    }
    catch (...) {
        // Describing the failure needed memory that was not there.
        throwToJava(env, fixedText);
    }
}

namespace {

    // The code units read from a Java string at a time: the copy grows by
    // what each piece takes, and no copy of the whole string in UTF-16 is
    // made.
    constexpr jsize CONVERSION_PIECE_UNITS = 4096;

    bool isHighSurrogate(uint32_t codeUnit) noexcept { return 0xD800 <= codeUnit && codeUnit <= 0xDBFF; }

    bool isLowSurrogate(uint32_t codeUnit) noexcept { return 0xDC00 <= codeUnit && codeUnit <= 0xDFFF; }

    // The UTF-8 bytes of the code point of a code unit; a surrogate pair's
    // two units take four together.
    size_t getUTF8Bytes(uint32_t codeUnit) noexcept {
        return codeUnit < 0x80 ? 1 : codeUnit < 0x800 ? 2 : (isHighSurrogate(codeUnit) || isLowSurrogate(codeUnit)) ? 2 : 3;
    }

}

std::string toUTF8(JNIEnv* env, jstring javaString, MemoryCharge& charge, const char* what) {
    if (javaString == nullptr)
        THROW_RDF_STORE_EXCEPTION("The Java string is null.");
    const jsize length = env->GetStringLength(javaString);
    checkJavaException(env);
    const uint64_t chargedBefore = charge.getChargedBytes();
    std::string text;
    uint64_t line = 1;
    // Charges the block that the text grows to before taking it; the old
    // one is held too while the text moves.
    const auto reserve = [&](size_t capacity) {
        const uint64_t blockBytes = getHeldBytesOfCopy(capacity);
        if (!charge.tryChargeTo(chargedBefore + getHeldBytes(text) + blockBytes))
            THROW_MEMORY_SHORTAGE("The ", what, " from Java does not fit in memory while it is converted to UTF-8: read up to line ", line, ", it holds ", text.size(),
                " bytes, and ", charge.describeShortage(blockBytes), ".");
        text.reserve(capacity);
        static_cast<void>(charge.tryChargeTo(chargedBefore + getHeldBytes(text)));
    };
    // A text of ASCII characters takes as many bytes as it has code units.
    reserve(static_cast<size_t>(length));
    jchar codeUnits[CONVERSION_PIECE_UNITS + 1];
    for (jsize pieceStart = 0; pieceStart < length;) {
        jsize pieceLength = length - pieceStart < CONVERSION_PIECE_UNITS ? length - pieceStart : CONVERSION_PIECE_UNITS;
        env->GetStringRegion(javaString, pieceStart, pieceLength, codeUnits);
        checkJavaException(env);
        // A surrogate pair is not cut between two pieces.
        if (isHighSurrogate(codeUnits[pieceLength - 1]) && pieceStart + pieceLength < length) {
            env->GetStringRegion(javaString, pieceStart + pieceLength, 1, codeUnits + pieceLength);
            checkJavaException(env);
            ++pieceLength;
        }
        size_t pieceBytes = 0;
        for (jsize index = 0; index < pieceLength; ++index)
            pieceBytes += getUTF8Bytes(codeUnits[index]);
        if (text.size() + pieceBytes > text.capacity())
            reserve(std::max(text.size() + pieceBytes, 2 * text.capacity()));
        for (jsize index = 0; index < pieceLength; ++index) {
            uint32_t codePoint = codeUnits[index];
            if (isHighSurrogate(codePoint) || isLowSurrogate(codePoint)) {
                const bool paired = isHighSurrogate(codePoint) && index + 1 < pieceLength && isLowSurrogate(codeUnits[index + 1]);
                if (!paired)
                    THROW_RDF_STORE_EXCEPTION("The Java string holds an unpaired surrogate at position ", pieceStart + index, ".");
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (codeUnits[index + 1] - 0xDC00u);
                ++index;
            }
            else if (codePoint == '\n')
                ++line;
            appendUTF8Character(text, codePoint);
        }
        pieceStart += pieceLength;
    }
    return text;
}

std::string toUTF8Name(JNIEnv* env, jstring javaString, const char* what) {
    MemoryCharge charge;
    std::string text = toUTF8(env, javaString, charge, what);
    if (text.find('\0') != std::string::npos)
        THROW_RDF_STORE_EXCEPTION("The ", what, " contains the character U+0000.");
    return text;
}

std::string toModifiedUTF8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        uint32_t codePoint;
        const size_t length = decodeUTF8Character(text, position, codePoint);
        if (length == 0) {
            codePoint = 0xFFFD;
            position += 1;
        }
        else
            position += length;
        if (codePoint == 0) {
            result.push_back(static_cast<char>(0xC0));
            result.push_back(static_cast<char>(0x80));
        }
        else if (codePoint >= 0x10000) {
            const uint32_t offset = codePoint - 0x10000;
            appendUTF8Character(result, 0xD800 + (offset >> 10));
            appendUTF8Character(result, 0xDC00 + (offset & 0x3FF));
        }
        else
            appendUTF8Character(result, codePoint);
    }
    return result;
}

jsize getArrayLength(JNIEnv* env, jarray array, const char* what) {
    if (array == nullptr)
        THROW_RDF_STORE_EXCEPTION("The ", what, " is null.");
    const jsize length = env->GetArrayLength(array);
    checkJavaException(env);
    return length;
}

std::string getStringElement(JNIEnv* env, jobjectArray array, jsize index, MemoryCharge& charge, const char* what) {
    const LocalReference element(env, env->GetObjectArrayElement(array, index));
    checkJavaException(env);
    if (element.get() == nullptr)
        THROW_RDF_STORE_EXCEPTION("Element ", index, " of the string array is null.");
    return toUTF8(env, static_cast<jstring>(element.get()), charge, what);
}

void checkHandle(jlong handle, const char* what) {
    if (handle == 0)
        THROW_RDF_STORE_EXCEPTION("The ", what, " is 0.");
}

void decodePrefixes(JNIEnv* env, jobjectArray prefixArray, Prefixes& prefixes, MemoryCharge& charge) {
    const jsize length = getArrayLength(env, prefixArray, "prefix array");
    if (length % 2 != 0)
        THROW_RDF_STORE_EXCEPTION("Mismatch in prefixes encoding.");
    for (jsize index = 0; index < length; index += 2) {
        const std::string prefixIRI = getStringElement(env, prefixArray, index + 1, charge, "prefix IRI");
        const std::string prefixName = getStringElement(env, prefixArray, index, charge, "prefix name");
        // The two copies go with this pair; the table holds its binding.
        static_cast<void>(charge.tryChargeTo(charge.getChargedBytes() - getHeldBytes(prefixIRI) - getHeldBytes(prefixName)));
        const uint64_t bindingBytes = Prefixes::getBindingBytes(prefixName, prefixIRI);
        if (!charge.tryChargeTo(charge.getChargedBytes() + bindingBytes))
            THROW_MEMORY_SHORTAGE("The prefix pair at index ", index, " of the prefix array from Java does not fit in memory: the pairs before it hold ", charge.getChargedBytes(),
                " bytes, and ", charge.describeShortage(bindingBytes), ".");
        // A name that the table refuses is skipped.
        if (!prefixes.declarePrefix(prefixName, prefixIRI))
            static_cast<void>(charge.tryChargeTo(charge.getChargedBytes() - bindingBytes));
    }
}
