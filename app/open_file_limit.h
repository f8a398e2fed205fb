#pragma once

namespace app {

// Raises the soft limit of open files to the hard one, as servers do, so that files the process
// query keeps open during a recording never crowd out a dialog. Implemented by platforms.
void raiseOpenFileLimit();

}  // namespace app
