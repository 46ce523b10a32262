#pragma once

#include <exception>

// Base of the application's own exception classes. The class is the
// information: they carry no message. clone() and rethrow() let a failure be
// kept and thrown again later or on another thread with its concrete type.
class ExceptionBase : public std::exception {
public:
    ExceptionBase() = default;
    ExceptionBase(const ExceptionBase&) = default;
    ExceptionBase& operator=(const ExceptionBase&) = default;
    ~ExceptionBase() override = default;

    // A new heap copy of the concrete exception, marked as a copy.
    virtual ExceptionBase* clone() const = 0;
    // Throws a fresh object of the concrete class; deletes this when it is a
    // heap copy made by clone().
    [[noreturn]] virtual void rethrow() = 0;

    bool isClone() const noexcept { return _isClone; }

protected:
    bool _isClone = false;
};

// Implements clone(), rethrow() and what() for a concrete exception class:
//   class NoFileException : public SONELLO_EXCEPTION_BASE(NoFileException, ExceptionBase) {};
template <class Derived, class Base = ExceptionBase>
class ExceptionImpl : public Base {
public:
    ExceptionBase* clone() const override {
        auto* copy = new Derived(static_cast<const Derived&>(*this));
        copy->_isClone = true;
        return copy;
    }
    [[noreturn]] void rethrow() override {
        Derived local(static_cast<const Derived&>(*this));
        local._isClone = false;
        if (this->_isClone)
            delete this;
        throw local;
    }

protected:
    friend Derived;
    ExceptionImpl() = default;
};

// Declares an exception class `Name` deriving (through ExceptionImpl) from
// `Base`; what() returns the class name.
#define SONELLO_DECLARE_EXCEPTION(Name, Base)                                  \
    class Name : public ::ExceptionImpl<Name, Base> {                          \
    public:                                                                    \
        const char* what() const noexcept override { return #Name; }           \
    }
