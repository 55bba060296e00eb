// INF files as the device installation services read them.
#include "platform/win/devices/inf_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using plat::inf::ParseError;

const std::string kVersion = "[Version]\nSignature=\"$Windows NT$\"\n";

// One case is a body for section S and the key and fields it must parse into. The body may span
// several physical lines through continuations, yet it must give exactly one logical line.
struct LineCase {
  const char* what;
  std::string body;  // the lines of [S]
  std::string key;
  std::vector<std::string> fields;
};

TEST(InfFile, LinesSplitIntoKeysAndFieldsAsWritten) {
  const std::vector<LineCase> cases = {
      {"key and fields, blanks trimmed", "  a  =  b , c d ,e  ", "a", {"b", "c d", "e"}},
      {"no key", "Stavro.SYS", "", {"Stavro.SYS"}},
      {"empty fields kept", "k = ,x,", "k", {"", "x", ""}},
      {"a key with nothing after it", "k =", "k", {}},
      {"a comment ends the line", "k = a ; b, c", "k", {"a"}},
      {"quoted comma, semicolon and equals", "k = \"a, b; c = d\", e", "k", {"a, b; c = d", "e"}},
      {"a doubled quote is one", "k = \"say \"\"hi\"\"\"", "k", {"say \"hi\""}},
      {"quoted blanks kept", "k = \"  a  \"", "k", {"  a  "}},
      {"a continuation joins the next line", "k = a, \\ ; first part\n   b", "k", {"a", "b"}},
      {"continuations over three lines", "k = a\\\n,b\\\n,c", "k", {"a", "b", "c"}},
      {"a string key in a field", "k = %Name%, x%Name%y", "k", {"Habrix, Inc.", "xHabrix, Inc.y"}},
      {"a string key as the key", "%Name% = a", "Habrix, Inc.", {"a"}},
      {"string keys ignore case", "k = %NAME%", "k", {"Habrix, Inc."}},
      {"an unknown key stays", "k = %12%\\Stavro.SYS", "k", {"%12%\\Stavro.SYS"}},
      {"a doubled percent sign is one", "k = 100%%", "k", {"100%"}},
      {"no string keys inside quotes", "k = \"%Name%\"", "k", {"%Name%"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    plat::inf::File file;
    // Each body is placed after kVersion and a [S] header, ahead of a Strings section defining
    // Name, so that %Name% can be substituted. The section is then looked up as lower-case s,
    // relying on case-blind names.
    ASSERT_TRUE(plat::inf::parse(kVersion + "[S]\n" + c.body + "\n[Strings]\nName = \"Habrix, Inc.\"\n", &file).ok());
    const plat::inf::Section* section = plat::inf::find_section(file, "s");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->lines.size(), 1u);
    EXPECT_EQ(section->lines[0].key, c.key);
    EXPECT_EQ(section->lines[0].fields, c.fields);
  }
}

TEST(InfFile, SectionsAreFoundIgnoringCaseAndJoinedWhenWrittenTwice) {
  plat::inf::File file;
  // There is a comment before Version, a second Version section, and a blank line. [ Install ] and
  // [install] name the same section once blanks are trimmed and case is folded, so lines A and B
  // join into one section of two lines.
  ASSERT_TRUE(plat::inf::parse("; heading\n" + kVersion +
                                   "[Version]\nClass = MEDIA\nClassGUID = {4d36e96c-e325-11ce-bfc1-08002be10318}\n"
                                   "[ Install ]\nA = 1\n\n[install]\nB = 2\n[Install.NTamd64]\nC = 3\n",
                               &file)
                  .ok());
  EXPECT_EQ(plat::inf::line_count(file, "INSTALL"), 2u);
  EXPECT_EQ(plat::inf::line_count(file, "Missing"), 0u);
  EXPECT_EQ(plat::inf::value_of(file, "install", "b"), "2");
  // The decorated Install.NTamd64 section written in the file is returned. Other has no such
  // section and gives an empty string.
  EXPECT_EQ(plat::inf::install_section(file, "Install"), "Install.NTamd64");
  EXPECT_EQ(plat::inf::install_section(file, "Other"), "");
  std::string guid, name;
  EXPECT_TRUE(plat::inf::setup_class(file, &guid, &name));
  EXPECT_EQ(name, "MEDIA");
  EXPECT_EQ(guid, "{4d36e96c-e325-11ce-bfc1-08002be10318}");
  EXPECT_EQ(plat::inf::line_text(plat::inf::find_section(file, "Install.NTamd64")->lines[0]), "3");
}

struct BadCase {
  const char* what;
  std::string text;
  ParseError error;
  std::uint32_t line;
};

TEST(InfFile, UnreadableTextsSayWhyAndWhere) {
  const std::string longLine(plat::inf::kMaxLineLength + 1, 'x');
  // Half the limit plus one: no physical line is too long, yet two of these joined by a
  // continuation, or three inserted through %Big%, exceed the limit. With a limit of 100, each is
  // 51 and two make 102.
  const std::string halfLine(plat::inf::kMaxLineLength / 2 + 1, 'x');
  const std::vector<BadCase> cases = {
      {"no signature", "[Version]\nClass = MEDIA\n", ParseError::kNoSignature, 0},
      {"another signature", "[Version]\nSignature = \"$Windows 95$\"\n", ParseError::kNoSignature, 0},
      {"a line over the limit", kVersion + "[S]\n" + longLine + "\n", ParseError::kLineTooLong, 4},
      {"continued over the limit", kVersion + "[S]\n" + halfLine + "\\\n" + halfLine + "\n", ParseError::kLineTooLong, 4},
      {"a string key growing a line over the limit",
       kVersion + "[S]\nk = " + std::string(100, 'x') + "%Big%%Big%%Big%\n[Strings]\nBig = " + halfLine + "\n",
       ParseError::kLineTooLong, 4},
      {"a section without its bracket", kVersion + "[S\n", ParseError::kBadSection, 3},
      {"a section name over 255 bytes", kVersion + "[" + std::string(256, 's') + "]\n", ParseError::kBadSection, 3},
      {"a file over the limit", kVersion + std::string(plat::inf::kMaxFileSize, '\n'), ParseError::kTooBig, 0},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    plat::inf::File file;
    const plat::inf::ParseResult result = plat::inf::parse(c.text, &file);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.line, c.line);
    EXPECT_TRUE(file.sections.empty());
  }
  plat::inf::File file;
  // A path that cannot be read fails before any parsing, as kUnreadable.
  EXPECT_EQ(plat::inf::load("C:\\no\\such.inf", &file).error, ParseError::kUnreadable);
}

}  // namespace
