// The machine's accounts and sessions as its settings name them, in
// "accounts.ini" in the machine directory:
//   [Administrators]          Group=<group name or number>: its members are
//                             administrators; Root=no: root is a plain user
//                             too (its processes get a user token, not the
//                             system account's), else root always is one
//   [Console]                 Session=<id>, or "none"; 1 when not set
//   [Session <id>]            User=<account name>; the owner of the machine
//                             directory when not set; LogonTokenLacks=<a
//                             privilege's name>: the session's logon token
//                             does not hold it
//   [Session <id> Environment]  <name>=<value>: the session user's own variables
// The accounts themselves are the Unix users and groups of the computer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/accounts/sessions.h"

namespace plat::accounts {

struct Account {
  uid_t uid;
  gid_t gid;
  std::string name;
  std::string home;
};

std::optional<Account> by_name(const std::string& name);
std::optional<Account> by_uid(uid_t uid);
// The account that made the machine (owns its directory).
std::optional<Account> machine_owner();

// Root (unless the machine says otherwise), or a member (by its primary group
// or another) of the administrators group.
bool is_administrator(const Account& account);
bool root_is_administrator();
// The group the machine names its administrators' (by name or number).
std::optional<gid_t> administrators_group();

struct Session {
  std::uint32_t id;
  Account user;
  std::vector<std::string> environment;  // "name=value"
};

// kNoConsoleSession when none (sessions.h).
std::uint32_t console_session();
// The machine's interactive sessions: the console's and every one set up.
std::vector<std::uint32_t> interactive_sessions();
// A session and its user; nothing when the session does not exist or its
// user is no account of the computer.
std::optional<Session> session(std::uint32_t id);
// The privilege the session's logon token lacks; empty when it holds every one.
std::string logon_token_lacks(std::uint32_t id);

std::string settings_file();

}  // namespace plat::accounts
