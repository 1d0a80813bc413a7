// Once-only construction of a process-wide object on first use.
#pragma once
#include <mutex>

class noncopyable {
protected:
    noncopyable() = default;
    ~noncopyable() = default;
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};

class nonmoveable {
protected:
    nonmoveable() = default;
    ~nonmoveable() = default;
    nonmoveable(nonmoveable&&) = delete;
    nonmoveable& operator=(nonmoveable&&) = delete;
};

class noncopymoveable : private noncopyable, private nonmoveable {};

template <class T>
class LL_singleton : public noncopymoveable {
public:
    static T& Instance() {
        static T instance;  // thread-safe since C++11; destroyed at exit
        static std::once_flag once;
        std::call_once(once, [] {
            try {
                instance.Init();
            } catch (...) {
                // A failing hook leaves the object as constructed.
            }
        });
        return instance;
    }

protected:
    LL_singleton() = default;
    virtual ~LL_singleton() = default;
    virtual void Init() {}
};
