#ifndef ZARVO_UTIL_UNMOVABLE_H
#define ZARVO_UTIL_UNMOVABLE_H

// Private base of classes whose objects are neither copied nor moved: their
// address is their identity (threads, regions, stores).

class Unmovable {

protected:

    Unmovable() = default;

    ~Unmovable() = default;

public:

    Unmovable(const Unmovable&) = delete;

    Unmovable(Unmovable&&) = delete;

    Unmovable& operator=(const Unmovable&) = delete;

    Unmovable& operator=(Unmovable&&) = delete;

};

#endif // ZARVO_UTIL_UNMOVABLE_H
