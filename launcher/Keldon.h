// The launcher's three modes, each an object whose Run gives the process's
// exit code: launcher mode (CKeldon), maintenance mode (CKeldonMaintenance)
// and service mode (CKeldonService).
#pragma once

#include <memory>
#include <utility>
#include <string>

#include "launcher/KeldonCommandLine.h"

inline constexpr const char* kKeldonServiceName = "Keldon";
// The launcher's program as its version record names it.
inline constexpr const char* kKeldonProgramName = "Keldon.exe";

class CKeldonBase {
 public:
  explicit CKeldonBase(KeldonCommandLine commandLine) : m_commandLine(std::move(commandLine)) {}
  virtual ~CKeldonBase() = default;
  CKeldonBase(const CKeldonBase&) = delete;
  CKeldonBase& operator=(const CKeldonBase&) = delete;

  virtual int Run() = 0;
  // Whether the log library may be let go once Run has answered (no thread
  // of the mode may still write a line).
  virtual bool MayUnloadLog() const { return true; }

 protected:
  KeldonCommandLine m_commandLine;
};

class CKeldon : public CKeldonBase {
 public:
  explicit CKeldon(KeldonCommandLine commandLine);
  int Run() override;
  const std::string& OwnFolder() const { return m_ownFolder; }

 private:
  std::string m_ownFolder;
};

class CKeldonMaintenance : public CKeldonBase {
 public:
  using CKeldonBase::CKeldonBase;
  int Run() override;
};

class CKeldonService : public CKeldonBase {
 public:
  using CKeldonBase::CKeldonBase;
  int Run() override;
  bool MayUnloadLog() const override;
};

// The mode object the command line asks for.
std::unique_ptr<CKeldonBase> MakeKeldonMode(KeldonCommandLine commandLine);
