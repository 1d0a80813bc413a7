// Base of the process-wide records that build themselves on first use.
#pragma once

template <class T>
class static_singleton_base {
public:
    static_singleton_base(const static_singleton_base&) = delete;
    static_singleton_base& operator=(const static_singleton_base&) = delete;

protected:
    static_singleton_base() = default;
    virtual ~static_singleton_base() = default;
};
