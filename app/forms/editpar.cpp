#include "editpar.h"

#include "program.h"

namespace kvr::app {

TEditParForm::TEditParForm(ProgramObjects& program) {
    setProperty("kvrForm", true);
    program.AppStrings->registerDefault("EDITPAR_TITLE", "EDIT VALUE", "EDIT VALUE", "EDIT VALUE",
                                        "EDIT VALUE");
}

} // namespace kvr::app
