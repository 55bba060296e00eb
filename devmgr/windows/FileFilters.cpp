#include "devmgr/windows/FileFilters.h"

QStringList QtNameFilters(const std::string& filter) {
  QStringList filters;
  const QStringList parts = QString::fromStdString(filter).split('|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    // Several patterns are separated by ';' in the program's form and by blanks in Qt's.
    const QString patterns = parts[i + 1].trimmed().replace(';', ' ');
    if (description.isEmpty() && patterns.isEmpty()) break;
    const QString tail = "(" + patterns + ")";
    filters << (description.endsWith(tail) ? description : description + " " + tail);
  }
  return filters;
}
