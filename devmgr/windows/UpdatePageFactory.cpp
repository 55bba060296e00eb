/*
 * Creates the update page with a callback that enables the main dialog's loop-program command each
 * time the page is shown.
 */
#include "devmgr/windows/UpdatePageFactory.h"

#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/UpdatePage.h"

QWidget* MakeUpdatePage(UpdateFirmwareDlg& page, MainDialog& dialog) {
  return new UpdatePage(page, [&dialog] { dialog.EnableInternalMenuItem(kCommandLoopProgramReset, true); });
}
