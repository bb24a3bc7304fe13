// A page's dialog (showModalDialog, showModelessDialog): what the opener hands the dialog's
// pages (its arguments), what they hand back (returnValue), and the dialog's size and place
// as its pages read them. The record is shared by the opener's call and the browser that shows
// the dialog; it holds no window and nothing of either browser.
#ifndef PLATFORM_HTML_DOCUMENT_PAGE_DIALOG_H_
#define PLATFORM_HTML_DOCUMENT_PAGE_DIALOG_H_

#include <memory>
#include <string>

#include "platform/html/document/window_features.h"
#include "platform/variant.h"

namespace platform::html {

class Document;

struct PageDialog {
  PageDialog() {
    VariantInit(&arguments);
    VariantInit(&returnValue);
  }
  ~PageDialog() {
    VariantClear(&arguments);
    VariantClear(&returnValue);
  }
  PageDialog(const PageDialog&) = delete;
  PageDialog& operator=(const PageDialog&) = delete;

  // Only a page of the opener's origin reads the arguments, and the opener takes back only
  // what such a page returned: the dialog's pages and the opener reach each other's values no
  // further than their windows reach each other's script.
  std::string openerOrigin;
  VARIANT arguments;
  VARIANT returnValue;
  std::string returnOrigin;  // the origin of the page that set returnValue
  DialogFeatures features;
  bool modal = true;
};

// Gives the page the members of a dialog's window: dialogArguments, returnValue, and
// dialogWidth, dialogHeight, dialogLeft and dialogTop (texts in pixels, "300px"; setting one
// moves or sizes the dialog).
void InstallDialogMembers(Document* doc, const std::shared_ptr<PageDialog>& dialog);

}  // namespace platform::html

#endif  // PLATFORM_HTML_DOCUMENT_PAGE_DIALOG_H_
