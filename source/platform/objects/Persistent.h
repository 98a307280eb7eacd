// TPersistent: objects that can be assigned to one another and that store
// extra data with forms; TInterfacedPersistent.
#pragma once

#include <functional>
#include <string>

#include "platform/objects/Object.h"

namespace Korvane::Platform {

class TFiler;
class TReader;
class TWriter;
class TStream;

class TPersistent : public TObject {
  KORVANE_CLASS(TPersistent, TObject)
 public:
  TPersistent() = default;

  // Copies ASource into this object. The base asks ASource to assign itself
  // (AssignTo); when neither side knows the other, raises EConvertError
  // "Cannot assign a <source class> to a <this class>" ("nil" for no source).
  virtual void Assign(TPersistent* ASource);
  // The name under which the object appears in messages and form files.
  virtual std::string GetNamePath() const;

  // Lets the object store data that has no published property: calls
  // AFiler->DefineProperty / DefineBinaryProperty for each.
  virtual void DefineProperties(TFiler* AFiler) {}
  // The object that owns this one in a form (a collection's owner, ...).
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  virtual void AssignTo(TPersistent* ADest);
  [[noreturn]] void AssignError(const TPersistent* ASource) const;
};

// A persistent object that implements interfaces without reference counting.
class TInterfacedPersistent : public TPersistent {
  KORVANE_CLASS(TInterfacedPersistent, TPersistent)
 public:
  TInterfacedPersistent() = default;
};

// Reads and writes the extra properties an object defines for a form.
class TFiler {
 public:
  using TReaderProc = std::function<void(TReader*)>;
  using TWriterProc = std::function<void(TWriter*)>;
  using TStreamProc = std::function<void(TStream*)>;

  virtual ~TFiler() = default;
  // A property stored as one value written by AWriteData; AHasData false
  // means nothing is written.
  virtual void DefineProperty(const std::string& AName, TReaderProc AReadData,
                              TWriterProc AWriteData, bool AHasData) = 0;
  // A property stored as binary data.
  virtual void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData,
                                    TStreamProc AWriteData, bool AHasData) = 0;
};

}  // namespace Korvane::Platform
