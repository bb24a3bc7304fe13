// Conditional comments as the mode's browser reads them: markup written for it shows or hides
// parts of a page by the browser's version ("<!--[if IE 9]>...<![endif]-->",
// "<!--[if !IE]><!-->...<!--<![endif]-->", "<![if gte IE 9]>...<![endif]>").
#ifndef PLATFORM_HTML_DOCUMENT_CONDITIONAL_COMMENTS_H_
#define PLATFORM_HTML_DOCUMENT_CONDITIONAL_COMMENTS_H_

#include <string>
#include <string_view>

namespace platform::html {

// The version conditional comments test: the document mode's.
constexpr int kConditionalCommentVersion = 9;

// Whether a condition ("IE", "lt IE 9", "(gt IE 5)&(lt IE 7)", "!IE") holds for the browser of
// `version`; an expression it cannot read holds for nothing.
bool ConditionHolds(std::string_view condition, int version = kConditionalCommentVersion);

// The page's markup with its conditional comments resolved: what a true condition guards stands
// as markup, what a false one guards stays a comment (or becomes one), with the page's lines kept
// where they were. Scripts, style sheets and other raw text are left as they are.
std::string ResolveConditionalComments(const std::string& html, int version = kConditionalCommentVersion);

}  // namespace platform::html

#endif  // PLATFORM_HTML_DOCUMENT_CONDITIONAL_COMMENTS_H_
