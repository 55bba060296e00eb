// Where the main dialog's "Firmware Update" page comes from. The main dialog
// asks for it once, when the first module has a board with flash, puts it
// into its tab strip under the window's title and owns it from then on; it
// has already run page.OnInitDialog() when it shows the page. The page's
// window shows `page`'s rows and hands the person's actions to it; each time
// it is shown it runs page.OnShowWindow() and enables the main dialog's
// "Loop Program+Reset Device" (MainDialog::EnableInternalMenuItem).
#pragma once

class MainDialog;
class QWidget;
class UpdateFirmwareDlg;

QWidget* MakeUpdatePage(UpdateFirmwareDlg& page, MainDialog& dialog);
