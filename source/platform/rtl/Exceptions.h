// The exception classes of the run-time layer.
//
// Every exception the system raises derives from Exception. An exception
// knows its class name (messages are often prefixed with it) and can raise a
// copy of itself with its dynamic type intact, which is how failures cross
// threads and queued calls.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/Format.h"

namespace Korvane::Platform {

class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string_view AMessage) : FMessage(AMessage) {}
  ~Exception() override = default;

  static Exception CreateFmt(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
    return Exception(Format(AFormat, AArgs));
  }

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string_view AMessage) { FMessage = AMessage; }

  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return FMessage.c_str(); }

  // Throws a copy of this exception with its most derived type.
  [[noreturn]] virtual void RaiseCopy() const { throw *this; }

 private:
  std::string FMessage;
};

}  // namespace Korvane::Platform

// Declares an exception class Name derived from Base with the constructors,
// CreateFmt, ClassName and RaiseCopy every exception class has.
#define KORVANE_DECLARE_EXCEPTION(Name, Base)                                           \
  class Name : public Base {                                                            \
   public:                                                                              \
    using Base::Base;                                                                   \
    Name() = default;                                                                   \
    static Name CreateFmt(std::string_view AFormat,                                     \
                          std::initializer_list<::Korvane::Platform::TVarRec> AArgs) { \
      return Name(::Korvane::Platform::Format(AFormat, AArgs));                         \
    }                                                                                   \
    const char* ClassName() const noexcept override { return #Name; }                   \
    [[noreturn]] void RaiseCopy() const override { throw *this; }                       \
  }

namespace Korvane::Platform {

// Silent exception: unwinds without being reported by the application.
KORVANE_DECLARE_EXCEPTION(EAbort, Exception);
KORVANE_DECLARE_EXCEPTION(EConvertError, Exception);
KORVANE_DECLARE_EXCEPTION(EInvalidCast, Exception);
KORVANE_DECLARE_EXCEPTION(EListError, Exception);
KORVANE_DECLARE_EXCEPTION(EArgumentException, Exception);
KORVANE_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
KORVANE_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
KORVANE_DECLARE_EXCEPTION(EInvalidOpException, Exception);
KORVANE_DECLARE_EXCEPTION(ENotSupportedException, Exception);
KORVANE_DECLARE_EXCEPTION(EStreamError, Exception);
KORVANE_DECLARE_EXCEPTION(EFilerError, EStreamError);
KORVANE_DECLARE_EXCEPTION(EReadError, EFilerError);
KORVANE_DECLARE_EXCEPTION(EWriteError, EFilerError);
KORVANE_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
KORVANE_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
KORVANE_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
KORVANE_DECLARE_EXCEPTION(EAbstractError, Exception);
KORVANE_DECLARE_EXCEPTION(EAssertionFailed, Exception);
KORVANE_DECLARE_EXCEPTION(EZLibError, Exception);
KORVANE_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
KORVANE_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);
KORVANE_DECLARE_EXCEPTION(EUnsupportedPlatformService, Exception);
KORVANE_DECLARE_EXCEPTION(EComponentError, Exception);

// An I/O failure with the operating system's error code.
class EInOutError : public Exception {
 public:
  EInOutError() = default;
  EInOutError(std::string_view AMessage, int AErrorCode = 0)
      : Exception(AMessage), ErrorCode(AErrorCode) {}
  static EInOutError CreateFmt(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
    return EInOutError(Format(AFormat, AArgs));
  }
  const char* ClassName() const noexcept override { return "EInOutError"; }
  [[noreturn]] void RaiseCopy() const override { throw *this; }

  int ErrorCode = 0;
};

// Raises the silent EAbort.
[[noreturn]] void Abort();

// Raises EAssertionFailed "<message> (<file>, line <n>)" when ACondition is false.
void Assert(bool ACondition, std::string_view AMessage = "Assertion failed",
            const char* AFile = __builtin_FILE(), int ALine = __builtin_LINE());

// Raises EAbstractError for a method that a class must override.
[[noreturn]] void AbstractError(std::string_view AClassName, std::string_view AMethod);

// Raises a copy of the exception held by AError, keeping its type when it is
// one of ours; anything else becomes an Exception with its what() text.
[[noreturn]] void RaiseFrom(const std::exception_ptr& AError);

}  // namespace Korvane::Platform
