#include "java-bridge/JZarvoCommon.h"

#include <cstdio>
#include <exception>

#include "util/ExceptionConversion.h"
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

std::string toUTF8(JNIEnv* env, jstring javaString) {
    if (javaString == nullptr)
        THROW_RDF_STORE_EXCEPTION("The Java string is null.");
    const jsize length = env->GetStringLength(javaString);
    checkJavaException(env);
    std::vector<jchar> codeUnits(static_cast<size_t>(length));
    if (length != 0) {
        env->GetStringRegion(javaString, 0, length, codeUnits.data());
        checkJavaException(env);
    }
    std::string text;
    text.reserve(codeUnits.size());
    for (size_t index = 0; index < codeUnits.size(); ++index) {
        uint32_t codePoint = codeUnits[index];
        if (0xD800 <= codePoint && codePoint <= 0xDFFF) {
            const bool paired = codePoint <= 0xDBFF && index + 1 < codeUnits.size() && 0xDC00 <= codeUnits[index + 1] && codeUnits[index + 1] <= 0xDFFF;
            if (!paired)
                THROW_RDF_STORE_EXCEPTION("The Java string holds an unpaired surrogate at position ", index, ".");
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (codeUnits[index + 1] - 0xDC00u);
            ++index;
        }
        appendUTF8Character(text, codePoint);
    }
    return text;
}

std::string toUTF8Name(JNIEnv* env, jstring javaString, const char* what) {
    std::string text = toUTF8(env, javaString);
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

std::string getStringElement(JNIEnv* env, jobjectArray array, jsize index) {
    const LocalReference element(env, env->GetObjectArrayElement(array, index));
    checkJavaException(env);
    if (element.get() == nullptr)
        THROW_RDF_STORE_EXCEPTION("Element ", index, " of the string array is null.");
    return toUTF8(env, static_cast<jstring>(element.get()));
}

void checkHandle(jlong handle, const char* what) {
    if (handle == 0)
        THROW_RDF_STORE_EXCEPTION("The ", what, " is 0.");
}

void decodePrefixes(JNIEnv* env, jobjectArray prefixArray, Prefixes& prefixes) {
    const jsize length = getArrayLength(env, prefixArray, "prefix array");
    if (length % 2 != 0)
        THROW_RDF_STORE_EXCEPTION("Mismatch in prefixes encoding.");
    for (jsize index = 0; index < length; index += 2) {
        const std::string prefixIRI = getStringElement(env, prefixArray, index + 1);
        const std::string prefixName = getStringElement(env, prefixArray, index);
        // A name that the table refuses is skipped.
        static_cast<void>(prefixes.declarePrefix(prefixName, prefixIRI));
    }
}
