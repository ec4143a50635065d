// The exception family of our framework layer. Every exception the layer raises derives from
// CException and is thrown by value and caught by reference. Memory exhaustion anywhere in the
// layer (strings, files) raises CMemoryException; file errors raise CFileException (File.h).
#pragma once

class CException {
 public:
  virtual ~CException() = default;
};

class CMemoryException : public CException {};
