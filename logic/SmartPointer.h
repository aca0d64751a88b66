#ifndef ZARVO_LOGIC_SMARTPOINTER_H
#define ZARVO_LOGIC_SMARTPOINTER_H

// ReferenceCountedObject and SmartPointer<T>: intrusive counted sharing of
// logic objects, logic factories and some compiled objects.
//
// Threading: none. The count is a plain int, changed without atomic
// instructions, so an object and every counted pointer to it are used by one
// thread at a time; even copying a pointer writes the count.
//
// Ownership: each non-null SmartPointer holds one count on its target; the
// pointer that releases the last count deletes the target.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "util/Unmovable.h"

class ReferenceCountedObject : private Unmovable {

public:

    ReferenceCountedObject() noexcept : m_referenceCount(0) {
    }

    int getReferenceCount() const noexcept { return m_referenceCount; }

    void addReference() const noexcept { ++m_referenceCount; }

    // Returns true iff this released the last count.
    bool removeReference() const noexcept { return --m_referenceCount == 0; }

protected:

    ~ReferenceCountedObject() = default;

private:

    // Changed through const objects too: counting is not a change of value.
    mutable int m_referenceCount;

};

template<class T>
class SmartPointer {

public:

    SmartPointer() noexcept : m_object(nullptr) {
    }

    SmartPointer(std::nullptr_t) noexcept : m_object(nullptr) {
    }

    // Takes a count on the object (when not null).
    SmartPointer(T* object) noexcept : m_object(object) {
        if (m_object != nullptr)
            m_object->addReference();
    }

    SmartPointer(const SmartPointer& other) noexcept : SmartPointer(other.m_object) {
    }

    template<class U> requires std::is_convertible_v<U*, T*>
    SmartPointer(const SmartPointer<U>& other) noexcept : SmartPointer(other.get()) {
    }

    SmartPointer(SmartPointer&& other) noexcept : m_object(other.m_object) {
        other.m_object = nullptr;
    }

    template<class U> requires std::is_convertible_v<U*, T*>
    SmartPointer(SmartPointer<U>&& other) noexcept : m_object(other.release()) {
    }

    ~SmartPointer() {
        releaseObject(m_object);
    }

    SmartPointer& operator=(const SmartPointer& other) noexcept {
        // Taking the new count first keeps self-assignment safe.
        T* const object = other.m_object;
        if (object != nullptr)
            object->addReference();
        T* const old = m_object;
        m_object = object;
        releaseObject(old);
        return *this;
    }

    SmartPointer& operator=(SmartPointer&& other) noexcept {
        if (this != &other) {
            T* const old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            releaseObject(old);
        }
        return *this;
    }

    template<class U> requires std::is_convertible_v<U*, T*>
    SmartPointer& operator=(const SmartPointer<U>& other) noexcept {
        return *this = SmartPointer(other);
    }

    void reset() noexcept {
        T* const old = m_object;
        m_object = nullptr;
        releaseObject(old);
    }

    // Gives up the count without releasing it; the caller owns it now.
    T* release() noexcept {
        T* const object = m_object;
        m_object = nullptr;
        return object;
    }

    T* get() const noexcept { return m_object; }

    T* operator->() const noexcept { return m_object; }

    T& operator*() const noexcept { return *m_object; }

    explicit operator bool() const noexcept { return m_object != nullptr; }

    void swap(SmartPointer& other) noexcept { std::swap(m_object, other.m_object); }

private:

    template<class U>
    friend class SmartPointer;

    // Counted pointers adopting a count that some other pointer gave up.
    struct AdoptTag {
    };

    SmartPointer(T* object, AdoptTag) noexcept : m_object(object) {
    }

    template<class To, class From>
    friend SmartPointer<To> static_pointer_cast(SmartPointer<From>&& pointer) noexcept;

    static void releaseObject(T* object) noexcept {
        if (object != nullptr && object->removeReference())
            delete object;
    }

    T* m_object;

};

template<class T, class U>
bool operator==(const SmartPointer<T>& first, const SmartPointer<U>& second) noexcept {
    return first.get() == second.get();
}

template<class T>
bool operator==(const SmartPointer<T>& pointer, std::nullptr_t) noexcept {
    return pointer.get() == nullptr;
}

// Converts to a derived kind the caller knows the target to be, as after a
// switch on a logic object's kind code.
template<class To, class From>
SmartPointer<To> static_pointer_cast(const SmartPointer<From>& pointer) noexcept {
    return SmartPointer<To>(static_cast<To*>(pointer.get()));
}

template<class To, class From>
SmartPointer<To> static_pointer_cast(SmartPointer<From>&& pointer) noexcept {
    return SmartPointer<To>(static_cast<To*>(pointer.release()), typename SmartPointer<To>::AdoptTag());
}

// Hashed containers of counted pointers to logic objects hash by the stored
// hash code and compare by identity; other targets hash by address.
template<class T>
struct std::hash<SmartPointer<T>> {

    size_t operator()(const SmartPointer<T>& pointer) const noexcept {
        // An incomplete target would silently select the address hash.
        static_assert(sizeof(T) > 0, "The target type must be complete where it is hashed.");
        if constexpr (requires(T* object) { object->getHashCode(); })
            return pointer->getHashCode();
        else
            return std::hash<T*>()(pointer.get());
    }

};

#endif // ZARVO_LOGIC_SMARTPOINTER_H
