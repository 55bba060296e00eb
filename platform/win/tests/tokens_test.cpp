/*
 * Exercises the emulated machine's sessions, logon processes, access tokens, privileges,
 * environment blocks and security identifiers, each test on a fresh ScopedMachine. Helpers read
 * the process snapshot, turn SIDs into domain\name text and decode environment blocks, so the
 * tests compare plain strings. A console session is set with set_console_session and its logon
 * process is found in the snapshot by name and session. Tokens come from opening that process or
 * from query_session_user_token. Machine settings such as withheld privileges, the administrators
 * group in accounts.ini or token record files show in the next token opened, and tests needing
 * root, no root or a second account skip themselves otherwise.
 */
#include "platform/win/accounts/tokens.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/accounts/logon_processes.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/registry/profile.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/accounts/token_files.h"
#include "platform/win/accounts/token_objects.h"

namespace plat {
namespace {

// The account a session's user is in these tests: any account of the computer
// that is not the one running them.
std::string other_account() {
  // Uses the nobody account only when it exists and differs from the effective user; the empty
  // string tells callers to skip.
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr && nobody->pw_uid != ::geteuid() ? "nobody" : "";
}

std::vector<ProcessEntry> snapshot() {
  std::vector<ProcessEntry> entries;
  // Walks the snapshot until process_next fails; the last error must then be kErrorNoMoreFiles, so
  // a walk cut short by another error does not pass as a complete list.
  const Handle taken = create_process_snapshot();
  EXPECT_NE(taken, kNullHandle);
  ProcessEntry entry{};
  for (bool more = process_first(taken, &entry); more; more = process_next(taken, &entry)) entries.push_back(entry);
  EXPECT_EQ(last_error(), kErrorNoMoreFiles);
  EXPECT_TRUE(close_handle(taken));
  return entries;
}

std::string account_name(const Sid& sid) {
  std::string name, domain;
  // Yields domain\name when the lookup succeeds and "?" otherwise; an empty domain gives a leading
  // backslash, as for Everyone.
  return lookup_account_sid(sid, &name, &domain) ? domain + "\\" + name : "?";
}

std::vector<std::string> group_names(Handle token) {
  std::vector<Sid> groups;
  EXPECT_TRUE(token_groups(token, &groups));
  std::vector<std::string> names;
  for (const Sid& group : groups) names.push_back(account_name(group));
  return names;
}

std::map<std::string, std::string> environment_of(Handle token, bool inherit) {
  void* block = nullptr;
  EXPECT_TRUE(create_environment_block(&block, token, inherit));
  std::map<std::string, std::string> variables;
  // The block is a run of NUL-terminated UTF-16 NAME=value strings closed by an empty one;
  // characters above 0x7F become '?' and each entry splits at its first '=', so
  // u"Lang=de\0X=1\0\0" gives Lang→de and X→1. The loop reads nothing from a null block.
  for (const char16_t* entry = static_cast<const char16_t*>(block); entry != nullptr && *entry != u'\0';) {
    std::string text;
    for (; *entry != u'\0'; ++entry) text += static_cast<char>(*entry < 0x80 ? *entry : '?');
    ++entry;
    variables[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
  }
  EXPECT_TRUE(destroy_environment_block(block));
  return variables;
}

// The logon process of a session, as the snapshot names it.
std::uint32_t logon_process_of(std::uint32_t session) {
  // Takes the first winlogon.exe of that session from a fresh snapshot; 0 means the session has
  // none.
  for (const ProcessEntry& entry : snapshot())
    if (std::string(entry.exe_file) == "winlogon.exe" && entry.session_id == session) return entry.process_id;
  return 0;
}

TEST(SessionTest, TheConsoleSessionIsTheMachinesSettingAndEachHasItsLogonProcess) {
  testing::ScopedMachine machine;
  // A fresh machine's console session is 1, while this process sits in session 0.
  EXPECT_EQ(active_console_session_id(), 1u);
  const std::vector<ProcessEntry> fresh = snapshot();
  // This process is one of the machine's, in session 0 with the services.
  const auto self = std::find_if(fresh.begin(), fresh.end(), [](const ProcessEntry& entry) {
    return entry.process_id == static_cast<std::uint32_t>(::getpid());
  });
  ASSERT_NE(self, fresh.end());
  EXPECT_EQ(self->session_id, 0u);
  EXPECT_EQ(self->parent_process_id, static_cast<std::uint32_t>(::getppid()));
  EXPECT_GE(self->threads, 1u);
  EXPECT_EQ(std::string(self->exe_file), "plat_win_tests");
  EXPECT_NE(logon_process_of(1), 0u);

  // Moving the console to 2 and then to 3, the second with two session variables, sets up the
  // checks below on which sessions survive a move.
  ASSERT_TRUE(set_console_session(2, nullptr));
  const std::vector<std::string> variables = {"QEL_SESSION_NOTE=seat three", "Lang=de"};
  ASSERT_TRUE(set_console_session(3, nullptr, variables));
  EXPECT_EQ(active_console_session_id(), 3u);
  const std::uint32_t logon = logon_process_of(3);
  ASSERT_NE(logon, 0u);
  std::uint32_t session = 0;
  EXPECT_TRUE(process_id_to_session_id(logon, &session));
  EXPECT_EQ(session, 3u);
  EXPECT_TRUE(process_id_to_session_id(static_cast<std::uint32_t>(::getpid()), &session));
  EXPECT_EQ(session, 0u);
  // id_of_session yields the id a logon process of session 4 would have; with no such session the
  // lookup fails with kErrorInvalidParameter.
  EXPECT_FALSE(process_id_to_session_id(logon_processes::id_of_session(4), &session));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  // The session set up before stays, with its logon process; the one the
  // machine started with is gone.
  EXPECT_NE(logon_process_of(2), 0u);
  EXPECT_EQ(logon_process_of(1), 0u);

  // With no console session, session 3 and its logon process still remain.
  ASSERT_TRUE(set_console_session(kNoConsoleSession, nullptr));
  EXPECT_EQ(active_console_session_id(), kNoConsoleSession);
  EXPECT_NE(logon_process_of(3), 0u);
  // Session 0 and ids past kMaxSessionId are refused, as are an unknown account and a variable
  // with an empty name; only the last refusal's error is checked.
  for (std::uint32_t bad : {0u, kMaxSessionId + 1}) EXPECT_FALSE(set_console_session(bad, nullptr));
  EXPECT_FALSE(set_console_session(2, "no-such-account-here"));
  const std::vector<std::string> nameless = {"=x"};
  EXPECT_FALSE(set_console_session(2, nullptr, nameless));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

TEST(TokenTest, TheLogonProcessHoldsTheSessionsSystemToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "the system account's token is root's";
  testing::ScopedMachine machine;
  ASSERT_TRUE(set_console_session(2, nullptr));
  // Opens the logon process by the id found in the snapshot, then its token with all access the
  // caller may get.
  const Handle logon = logon_processes::open(logon_process_of(2));
  ASSERT_NE(logon, kNullHandle) << last_error();
  Handle token = kNullHandle;
  ASSERT_TRUE(open_process_token(logon, kMaximumAllowed, &token));
  Sid user;
  ASSERT_TRUE(token_user(token, &user));
  EXPECT_EQ(sid_text(user), "S-1-5-18");
  EXPECT_EQ(account_name(user), "NT AUTHORITY\\SYSTEM");
  std::uint32_t session = 0;
  ASSERT_TRUE(token_session_id(token, &session));
  EXPECT_EQ(session, 2u);
  const std::vector<std::string> groups = group_names(token);
  EXPECT_NE(std::find(groups.begin(), groups.end(), "BUILTIN\\Administrators"), groups.end());

  // Duplicated as a primary token, its privileges are its own.
  Handle primary = kNullHandle;
  // The duplicate is a separate primary token; enabling the debug privilege on it succeeds with
  // kErrorSuccess, so the system token holds that privilege.
  ASSERT_TRUE(duplicate_token(token, kMaximumAllowed, TokenKind::kPrimary, &primary));
  Luid debug{};
  ASSERT_TRUE(lookup_privilege_value(nullptr, kSeDebugPrivilege, &debug));
  EXPECT_EQ(debug.low_part, 20u);
  const LuidAndAttributes enable[] = {{debug, kSePrivilegeEnabled}};
  EXPECT_TRUE(adjust_token_privileges(primary, false, enable));
  EXPECT_EQ(last_error(), kErrorSuccess);

  // With inherit true the block adds this process's variables, so PATH appears; without it PATH is
  // absent, and PLAT_MACHINE carries the machine folder.
  const std::map<std::string, std::string> environment = environment_of(primary, true);
  EXPECT_EQ(environment.at("USERNAME"), "SYSTEM");
  EXPECT_EQ(environment.at("USERPROFILE"), "C:\\Windows\\system32\\config\\systemprofile");
  EXPECT_EQ(environment.at("PLAT_MACHINE"), machine.dir());
  EXPECT_EQ(environment.count("PATH"), 1u);  // inherited
  EXPECT_EQ(environment_of(primary, false).count("PATH"), 0u);
  // A second close of the same token fails because the handle is already invalid; the variable is
  // used again only after a new open.
  for (Handle handle : {primary, token, logon}) EXPECT_TRUE(close_handle(handle));
  EXPECT_FALSE(close_handle(token));

  // A machine that withholds the debug privilege: the next token lacks it.
  ASSERT_TRUE(set_logon_token_lacks(2, kSeDebugPrivilege));
  const Handle again = logon_processes::open(logon_process_of(2));
  ASSERT_TRUE(open_process_token(again, kMaximumAllowed, &token));
  EXPECT_TRUE(adjust_token_privileges(token, false, enable));
  EXPECT_EQ(last_error(), kErrorNotAllAssigned);
  EXPECT_TRUE(close_handle(token));
  // Passing nullptr clears the setting, and the next token again holds the privilege.
  ASSERT_TRUE(set_logon_token_lacks(2, nullptr));
  ASSERT_TRUE(open_process_token(again, kMaximumAllowed, &token));
  EXPECT_TRUE(adjust_token_privileges(token, false, enable));
  EXPECT_EQ(last_error(), kErrorSuccess);
  for (Handle handle : {token, again}) EXPECT_TRUE(close_handle(handle));
  // An unknown privilege name and a session never set up are refused; only the session error is
  // checked.
  EXPECT_FALSE(set_logon_token_lacks(2, "SeNoSuchPrivilege"));
  EXPECT_FALSE(set_logon_token_lacks(9, kSeDebugPrivilege));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

TEST(TokenTest, ASessionUsersTokenIsAnAdministratorsWhenTheMachineSaysSo) {
  // Needs root, since only the system account may ask, and a second account to put in the session.
  if (::geteuid() != 0) GTEST_SKIP() << "only the system account asks for a session user's token";
  const std::string account = other_account();
  if (account.empty()) GTEST_SKIP() << "no second account on this computer";
  testing::ScopedMachine machine;
  const std::vector<std::string> variables = {"QEL_SESSION_NOTE=seat two"};
  ASSERT_TRUE(set_console_session(2, account.c_str(), variables));
  Handle token = kNullHandle;
  // The session's user is the other account; its token comes straight from the session, with the
  // last error streamed on failure.
  ASSERT_TRUE(query_session_user_token(2, &token)) << last_error();
  Sid user;
  ASSERT_TRUE(token_user(token, &user));
  EXPECT_EQ(account_name(user), "Unix User\\" + account);
  std::vector<std::string> groups = group_names(token);
  EXPECT_EQ(std::find(groups.begin(), groups.end(), "BUILTIN\\Administrators"), groups.end());
  EXPECT_NE(std::find(groups.begin(), groups.end(), "BUILTIN\\Users"), groups.end());

  // Not an administrator: the debug privilege is not the user's to enable.
  Luid debug{}, shutdown{};
  // An empty server name counts like nullptr, and privilege names match regardless of case.
  ASSERT_TRUE(lookup_privilege_value("", kSeDebugPrivilege, &debug));
  ASSERT_TRUE(lookup_privilege_value(nullptr, "seshutdownprivilege", &shutdown));
  const LuidAndAttributes both[] = {{debug, kSePrivilegeEnabled}, {shutdown, kSePrivilegeEnabled}};
  // With the debug privilege refused, the call still returns true and reports
  // kErrorNotAllAssigned.
  EXPECT_TRUE(adjust_token_privileges(token, false, both));
  EXPECT_EQ(last_error(), kErrorNotAllAssigned);
  // Without inheritance the block still carries the account's USERNAME and the variables given
  // when the session was set.
  const std::map<std::string, std::string> environment = environment_of(token, false);
  EXPECT_EQ(environment.at("USERNAME"), account);
  EXPECT_EQ(environment.at("QEL_SESSION_NOTE"), "seat two");
  EXPECT_TRUE(close_handle(token));

  // The machine makes the user's group its administrators: the next token says so.
  const passwd* entry = ::getpwnam(account.c_str());
  // Naming the account's primary group as Group under Administrators in the machine's accounts.ini
  // makes that group administrators.
  ASSERT_TRUE(write_private_profile_string("Administrators", "Group", std::to_string(entry->pw_gid).c_str(),
                                           machine.path("accounts.ini").c_str()));
  // Only the token queried after the write shows it: Administrators is among its groups and both
  // privileges now enable.
  ASSERT_TRUE(query_session_user_token(2, &token));
  groups = group_names(token);
  EXPECT_NE(std::find(groups.begin(), groups.end(), "BUILTIN\\Administrators"), groups.end());
  EXPECT_TRUE(adjust_token_privileges(token, false, both));
  EXPECT_EQ(last_error(), kErrorSuccess);
  EXPECT_TRUE(close_handle(token));
}

TEST(TokenTest, HandlesGrantWhatTheyWereOpenedFor) {
  testing::ScopedMachine machine;
  Handle query_only = kNullHandle;
  // A token opened for query alone still reads its session; session starts at 1 so the 0 must come
  // from the call.
  ASSERT_TRUE(open_process_token(kCurrentProcessPseudoHandle, kTokenQuery, &query_only));
  std::uint32_t session = 1;
  EXPECT_TRUE(token_session_id(query_only, &session));
  EXPECT_EQ(session, 0u);
  Handle copy = kNullHandle;
  // Duplication and adjustment need more than kTokenQuery, so both fail with kErrorAccessDenied,
  // even a disable-all with an empty list.
  EXPECT_FALSE(duplicate_token(query_only, kMaximumAllowed, TokenKind::kPrimary, &copy));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_FALSE(adjust_token_privileges(query_only, true, {}));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  EXPECT_TRUE(close_handle(query_only));
  // After the close the handle is refused for reads too.
  EXPECT_FALSE(token_session_id(query_only, &session));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  Handle none = kNullHandle;
  // A logon-process class handle that names no open process gives kErrorInvalidHandle when its
  // token is opened.
  EXPECT_FALSE(open_process_token(handle_of_class(HandleClass::kLogonProcess, 99), kTokenQuery, &none));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  // A logon process opens only while its session exists.
  EXPECT_EQ(logon_processes::open(logon_processes::id_of_session(5)), kNullHandle);
  // Session 5 was never set up, so its logon process id opens nothing.
  EXPECT_EQ(last_error(), kErrorInvalidParameter);

  // The process's own token: privileges adjusted through it are the process's.
  Handle own = kNullHandle;
  // Adjusting through the process's own token changes the process's privileges: enabling
  // IncreaseQuota shows in is_process_privilege_enabled, and disable-all with an empty list turns
  // it off again.
  ASSERT_TRUE(open_process_token(kCurrentProcessPseudoHandle, kTokenAdjustPrivileges | kTokenQuery, &own));
  Luid quota{};
  ASSERT_TRUE(lookup_privilege_value(nullptr, kSeIncreaseQuotaPrivilege, &quota));
  const LuidAndAttributes enable[] = {{quota, kSePrivilegeEnabled}};
  EXPECT_TRUE(adjust_token_privileges(own, false, enable));
  EXPECT_TRUE(is_process_privilege_enabled(kSeIncreaseQuotaPrivilege));
  EXPECT_TRUE(adjust_token_privileges(own, true, {}));
  EXPECT_FALSE(is_process_privilege_enabled(kSeIncreaseQuotaPrivilege));
  const LuidAndAttributes unknown[] = {{Luid{999, 0}, kSePrivilegeEnabled}};
  // A LUID that names no privilege fails outright with kErrorNoSuchPrivilege, not with partial
  // success.
  EXPECT_FALSE(adjust_token_privileges(own, false, unknown));
  EXPECT_EQ(last_error(), kErrorNoSuchPrivilege);
  EXPECT_TRUE(close_handle(own));
  Luid luid{};
  EXPECT_FALSE(lookup_privilege_value(nullptr, "SeMadeUpPrivilege", &luid));
  EXPECT_EQ(last_error(), kErrorNoSuchPrivilege);
  // Lookup also fails for a named remote server.
  EXPECT_FALSE(lookup_privilege_value("\\\\elsewhere", kSeDebugPrivilege, &luid));
}

// The session of a running process's token, as another process reads it.
std::uint32_t session_of(pid_t pid) {
  // Returns ~0u when the process or its token can't be opened, so that differs from a real session
  // 0; a token whose record isn't counted reads session 0, as the next test shows.
  const Handle process = open_process(static_cast<std::uint32_t>(pid));
  Handle token = kNullHandle;
  std::uint32_t session = ~0u;
  if (process != kNullHandle && open_process_token(process, kTokenQuery, &token)) token_session_id(token, &session);
  close_handle(token);
  close_handle(process);
  return session;
}

TEST(TokenTest, ARecordCountsOnlyAsTheMachineOwnersFileOfOneNameInAFolderOnlyTheyWrite) {
  testing::ScopedMachine machine;
  testing::ChildProcess sleeper(testing::sibling_program("plat-helper-process"), {"sleep", "30000"});
  // Identifies the child by pid and start time, so a record written for another start time does
  // not apply to it, as the end of the test shows.
  const ProcessIdentity identity{sleeper.pid(), 0, process_start_time(sleeper.pid())};
  const std::optional<accounts::Account> self = accounts::by_uid(::geteuid());
  ASSERT_TRUE(self);
  // A record from the machine owner's account for session 7 makes the child's token read session
  // 7.
  ASSERT_TRUE(token_files::write(identity, token_objects::user_record(*self, 7)));
  EXPECT_EQ(session_of(sleeper.pid()), 7u);
  const std::string folder = machine.path("tokens");
  // Records are named <pid>-<start time>.token in the machine's tokens folder.
  const std::string record =
      folder + "/" + std::to_string(identity.pid) + "-" + std::to_string(identity.start_time) + ".token";
  // A second name is one another account could have given it.
  ASSERT_EQ(::link(record.c_str(), (folder + "/second").c_str()), 0);
  EXPECT_EQ(session_of(sleeper.pid()), 0u);
  ASSERT_EQ(::unlink((folder + "/second").c_str()), 0);
  EXPECT_EQ(session_of(sleeper.pid()), 7u);
  // A folder every account may write, as earlier builds made it, is trusted
  // for nothing, and the next record written takes it back empty.
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  EXPECT_EQ(session_of(sleeper.pid()), 0u);
  // Writing a record for another start time of the same pid resets the folder to 0755 and drops
  // the earlier record; the child stays at session 0 because the new record's start time isn't its
  // own.
  const ProcessIdentity another{identity.pid, 0, identity.start_time + 1};
  ASSERT_TRUE(token_files::write(another, token_objects::user_record(*self, 5)));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_NE(::access(record.c_str(), F_OK), 0);
  EXPECT_EQ(session_of(sleeper.pid()), 0u);
}

TEST(TokenTest, OnlyTheSystemAccountAsksForAUsersToken) {
  // Skipped as root, because root's processes act as the system account and would be allowed.
  if (::geteuid() == 0) GTEST_SKIP() << "root's processes run as the system account";
  testing::ScopedMachine machine;
  Handle token = kNullHandle;
  // A non-system caller is refused a user's token with kErrorPrivilegeNotHeld, and opening a logon
  // process with kErrorAccessDenied.
  EXPECT_FALSE(query_session_user_token(1, &token));
  EXPECT_EQ(last_error(), kErrorPrivilegeNotHeld);
  EXPECT_EQ(logon_processes::open(logon_process_of(1)), kNullHandle);
  EXPECT_EQ(last_error(), kErrorAccessDenied);
}

TEST(SecurityIdTest, WellKnownAndUnixAccountsHaveNames) {
  struct Row {
    Sid sid;
    std::string text;
    std::string name;
  };
  // The current account's uid and name give the expected Unix User SID S-1-22-1-<uid> and its
  // name.
  const passwd* self = ::getpwuid(::geteuid());
  ASSERT_NE(self, nullptr);
  for (const Row& row : {Row{administrators_sid(), "S-1-5-32-544", "BUILTIN\\Administrators"},
                         Row{system_sid(), "S-1-5-18", "NT AUTHORITY\\SYSTEM"},
                         Row{make_sid(kSecurityWorldAuthority, {0}), "S-1-1-0", "\\Everyone"},
                         Row{unix_user_sid(self->pw_uid), "S-1-22-1-" + std::to_string(self->pw_uid),
                             std::string("Unix User\\") + self->pw_name},
                         Row{make_sid(kSecurityNtAuthority, {21, 1, 2, 3, 500}), "S-1-5-21-1-2-3-500", "?"}}) {
    // An NT-authority SID that no account has maps to "?" through account_name.
    EXPECT_EQ(sid_text(row.sid), row.text);
    EXPECT_EQ(account_name(row.sid), row.name);
  }
  // Administrators equals the SID built from 32 and 544 under the NT authority; changing 544 to
  // 545 makes them unequal.
  EXPECT_TRUE(equal_sid(administrators_sid(), make_sid(kSecurityNtAuthority, {32, 544})));
  EXPECT_FALSE(equal_sid(administrators_sid(), make_sid(kSecurityNtAuthority, {32, 545})));
  // Given nine sub-authorities, make_sid leaves count at kMaxSubAuthorities.
  EXPECT_EQ(make_sid(1, {1, 2, 3, 4, 5, 6, 7, 8, 9}).count, kMaxSubAuthorities);
}

}  // namespace
}  // namespace plat
