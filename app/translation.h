#pragma once
// The program's texts in the user's language. The catalogues are compiled into the program;
// the first of the user's languages (LANGUAGE, else LC_ALL, LC_MESSAGES or LANG) that has
// one is used, and the texts of the sources, English, when none has. The original texts of
// the dialogs translate to themselves. UI thread only.

// Installs the catalogue on the running application; true when one was found. Needs the
// application object, which owns the translator from then on.
bool InstallTranslation();
