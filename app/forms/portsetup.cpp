#include "portsetup.h"

#include "program.h"

namespace kvr::app {

TSetupForm::TSetupForm(ProgramObjects&) {
    setProperty("kvrForm", true);
    setWindowTitle("Setup");
}

} // namespace kvr::app
