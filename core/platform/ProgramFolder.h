#pragma once

#include <QString>

// The directory of the running executable, with its trailing separator.
// Every file the program uses under a fixed name lives there.
QString defaultProgramFolder();
