// File dialog filters: the program writes them as pairs of a description
// and its patterns, '|' between and "||" at the end ("CBF Files
// (*.cbf)|*.cbf|CBN Files (*.cbn)|*.cbn||"); Qt's dialogs take one entry a
// filter, the patterns in parentheses at its end ("CBF Files (*.cbf)").
#pragma once

#include <QStringList>
#include <string>

QStringList QtNameFilters(const std::string& filter);
