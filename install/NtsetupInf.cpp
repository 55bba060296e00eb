// Reading the driver package's INF: its setup class, and model line n with
// the install section, the board's hardware id and the service it installs.
#include <cstdio>
#include <string>

#include "install/NtsetupDlg.h"
#include "install/NtsetupText.h"
#include "platform/win/devices/inf_file.h"

namespace {

constexpr const char* kServicesKeyFormat = "SYSTEM\\CurrentControlSet\\Services\\%s";
// For a service "abc" this gives "SYSTEM\\CurrentControlSet\\Services\\abc\\Device0". The two
// section formats give "<install section>.SoftwareSettings" and "<install section>.Services".
constexpr const char* kDevice0KeyFormat = "SYSTEM\\CurrentControlSet\\Services\\%s\\Device0";
constexpr const char* kSoftwareSectionFormat = "%s.SoftwareSettings";
constexpr const char* kServicesSectionFormat = "%s.Services";

// Returns false when snprintf fails or would cut the text: in a 256-byte record a 256-character
// result is refused, while 255 fits.
template <std::size_t N>
bool FormatField(char (&record)[N], const char* format, const char* text) {
  const int length = std::snprintf(record, N, format, text);
  return length >= 0 && static_cast<std::size_t>(length) < N;
}

}  // namespace

bool CNtsetupDlg::ReadInfClass(const char* infPath) {
  plat::inf::File inf;
  std::string guid, name;
  if (infPath == nullptr || !plat::inf::load(infPath, &inf).ok() || !plat::inf::setup_class(inf, &guid, &name))
    return false;
  if (!CopyField(m_className, name) || !CopyField(m_classGuid, guid)) return false;
  // Legacy is matched through the INF library's name comparison, Net by exact text.
  m_legacyClass = plat::inf::same_name(name, "LegacyDriver");
  m_netClass = name == "Net";
  return true;
}

int CNtsetupDlg::ParseInfModelLine(const char* infPath, std::uint32_t n) {
  // The path must hold a backslash: "C:\\drv\\x.inf" gives folder "C:\\drv" and file name
  // "\\x.inf", with the backslash kept.
  const std::string_view path = infPath != nullptr ? infPath : "";
  const std::size_t split = path.rfind('\\');
  if (path.empty() || split == std::string_view::npos) return kModelMissingData;
  if (!CopyField(m_infFileName, path.substr(split)) || !CopyField(m_infFolder, path.substr(0, split)))
    return kModelMissingData;
  // Clears the previous line's fields, so a line that stops halfway leaves no mixed values behind.
  for (char* field : {m_device0Key, m_serviceKey, m_softwareSection, m_serviceName, m_hardwareId, m_installSection})
    field[0] = '\0';
  m_vendorId = m_deviceId = 0;
  int result = kModelMissingData;
  // Each call reloads the INF and re-reads line n; callers rely on the fields it leaves set.
  return ReadModelLine(infPath, n, &result) ? kModelRead : result;
}

// Steps 2 to 7 of reading model line n; false with *result when they stop.
bool CNtsetupDlg::ReadModelLine(const char* infPath, std::uint32_t n, int* result) {
  *result = kModelMissingData;
  plat::inf::File inf;
  if (!plat::inf::load(infPath, &inf).ok()) return false;
  const plat::inf::Section* makers = plat::inf::find_section(inf, "Manufacturer");
  if (makers == nullptr || makers->lines.empty()) return false;
  // "Models, NTamd64" names the decorated section "Models.NTamd64".
  std::string models = plat::inf::line_text(makers->lines[0]);
  // Only the first comma is replaced.
  if (const std::size_t comma = models.find(','); comma != std::string::npos) models[comma] = '.';
  const plat::inf::Section* lines = plat::inf::find_section(inf, models);
  // Only a missing models section or an n past its end reports kNoModelLine, which is what ends
  // the callers' loops; every other failure stays kModelMissingData.
  if (lines == nullptr || n >= lines->lines.size()) {
    *result = kNoModelLine;
    return false;
  }
  const plat::inf::Line& line = lines->lines[n];
  // Field 0 is the install section and field 1 the hardware id.
  if (line.fields.size() < 2 || line.fields[0].empty() || line.fields[1].empty()) return false;
  if (!CopyField(m_installSection, line.fields[0]) || !CopyField(m_hardwareId, line.fields[1])) return false;
  ParsePciHardwareId();
  char servicesSection[256];
  if (!FormatField(servicesSection, kServicesSectionFormat, m_installSection)) return false;
  // The service name is the AddService value of the "<install section>.Services" section.
  const std::string service = plat::inf::value_of(inf, servicesSection, "AddService");
  if (service.empty() || !CopyField(m_serviceName, service)) return false;
  return BuildServiceStrings();
}

bool CNtsetupDlg::BuildServiceStrings() {
  return FormatField(m_serviceKey, kServicesKeyFormat, m_serviceName) &&
         FormatField(m_device0Key, kDevice0KeyFormat, m_serviceName) &&
         FormatField(m_softwareSection, kSoftwareSectionFormat, m_installSection);
}

void CNtsetupDlg::ParsePciHardwareId() {
  const std::string id = m_hardwareId;
  const std::size_t first = id.find('&');
  const std::string vendorPart = id.substr(0, first);
  // The device part runs from after the first '&' to the next one, or to the end when there is
  // none. "PCI\\VEN_10AB&DEV_0C01&SUBSYS_1" gives vendor 0x10AB and device 0x0C01.
  const std::string devicePart = first == std::string::npos ? std::string() : id.substr(first + 1, id.find('&', first + 1) - first - 1);
  unsigned vendor = 0, device = 0;
  // An id not in this form leaves the value at 0.
  if (std::sscanf(vendorPart.c_str(), "PCI\\VEN_%x", &vendor) != 1) vendor = 0;
  if (std::sscanf(devicePart.c_str(), "DEV_%x", &device) != 1) device = 0;
  // Keeps only 16 bits, so "VEN_123456" yields 0x3456.
  m_vendorId = vendor & 0xFFFF;
  m_deviceId = device & 0xFFFF;
}
