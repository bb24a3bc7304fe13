// The default rendering of HTML elements. Sizes follow the usual defaults (16px text, 8px body
// margin, 2px cell spacing) so page authors' expectations hold.
#include "platform/html/layout/master_style.h"

namespace platform::html::layout {

// Holds, as one raw string of CSS, the display type, spacing, fonts and frames that elements have
// before a page's own styles. Order matters where selectors weigh the same: a table with
// border="0" matches both table[border] and table[border="0"], so the "none" rules must stay below
// the 1px ones or its frame comes back. Elsewhere weight decides: options start hidden, and
// select[data-vyr-rows] option outweighs that to show each as a block. Em margins follow the
// element's own font size, so an h1 in 16px text is 32px with margins of about 21px. The text must
// not contain the literal's closing delimiter.
const char kMasterStyle[] = R"CSS(
html { display: block; }
head, title, meta, link, style, script, base, param, template, noscript, noframes { display: none; }
body { display: block; margin: 8px; }
address, article, aside, blockquote, center, dd, details, dialog, dir, div, dl, dt, fieldset,
figcaption, figure, footer, form, frameset, h1, h2, h3, h4, h5, h6, header, hgroup, hr, legend,
listing, main, menu, nav, ol, p, plaintext, pre, section, summary, ul, xmp { display: block; }
p, dl, blockquote, figure, listing, plaintext, pre, xmp { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
h1 { font-size: 2em; font-weight: bold; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { font-size: 1.5em; font-weight: bold; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { font-size: 1.17em; font-weight: bold; margin-top: 1em; margin-bottom: 1em; }
h4 { font-size: 1em; font-weight: bold; margin-top: 1.33em; margin-bottom: 1.33em; }
h5 { font-size: 0.83em; font-weight: bold; margin-top: 1.67em; margin-bottom: 1.67em; }
h6 { font-size: 0.67em; font-weight: bold; margin-top: 2.33em; margin-bottom: 2.33em; }
ul, ol, menu, dir { margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul, menu, dir { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
ol ol, ol ul, ul ol, ul ul { margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
iframe { display: inline-block; border: 2px inset #808080; }
iframe[frameborder="0"], iframe[frameborder="no"], iframe[frameborder="NO"] { border-width: 0; border-style: none; }
hr { margin-top: 0.5em; margin-bottom: 0.5em; border-style: inset; border-width: 1px;
     border-color: #808080; }
/* A rule narrower than its line stands in its middle. */
hr { margin-left: auto; margin-right: auto; }
/* A picture in a link is framed in the link's colour (a border attribute sets the frame's width). */
a[href] img { border: 2px solid; }
pre, listing, plaintext, xmp, code, kbd, samp, tt { font-family: monospace; }
pre, listing, plaintext, xmp { white-space: pre; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
big { font-size: larger; }
small, sub, sup { font-size: smaller; }
sub { vertical-align: sub; }
sup { vertical-align: super; }
center { text-align: center; }
a[href] { color: #0000ee; text-decoration: underline; cursor: pointer; }
img { display: inline-block; }
canvas { display: inline-block; }
svg { display: inline-block; }
br { display: block; }
nobr { white-space: nowrap; }

table { display: table; border-collapse: separate; border-spacing: 2px; }
caption { display: table-caption; text-align: center; }
colgroup { display: table-column-group; }
col { display: table-column; }
/* The layout engine stacks the rows of header and footer groups over one another: the head
   and foot are laid out as the row groups they are in their place. */
thead { display: table-row-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-row-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
/* A table's border attribute frames its own cells, not those of a table inside one of them. */
table[border] { border: 1px outset #808080; }
table[border] > tr > td, table[border] > tr > th, table[border] > tbody > tr > td, table[border] > tbody > tr > th,
table[border] > thead > tr > td, table[border] > thead > tr > th, table[border] > tfoot > tr > td,
table[border] > tfoot > tr > th { border: 1px inset #808080; }
table[border="0"], table[border="0"] > tr > td, table[border="0"] > tr > th, table[border="0"] > tbody > tr > td,
table[border="0"] > tbody > tr > th, table[border="0"] > thead > tr > td, table[border="0"] > thead > tr > th,
table[border="0"] > tfoot > tr > td, table[border="0"] > tfoot > tr > th { border: none; }

input, button, select, textarea { display: inline-block; font-family: Arial; font-size: 13px;
  border: 2px inset #c0c0c0; background-color: #ffffff; color: #000000; }
/* A field's content is the one line of its font: its height follows the font (17px at 13px).
   Its width follows its size (see the layout's TextField). */
input { padding: 1px; white-space: nowrap; overflow: hidden; }
input[type="hidden"] { display: none; }
input[type="checkbox"], input[type="radio"] { width: 13px; height: 13px; padding: 0; }
/* A file field is a box and a button side by side, each with its own frame (see the layout's
   FileControl). */
input[type="file"] { border: 0 none; padding: 0; background-color: transparent; }
input[type="radio"] { border-radius: 50%; }
/* An image input is its picture (or its alt text), unframed. */
input[type="image"] { border: 0 none; padding: 0; background-color: transparent; }
/* Pushed and dropped controls are sized by their border box: a button 64px wide is 64 pixels
   wide with its padding and borders, as pages that line buttons up in a fixed row expect. */
input[type="button"], input[type="submit"], input[type="reset"], button {
  border: 2px outset #c0c0c0; background-color: #e0e0e0; padding: 1px 6px; width: auto;
  text-align: center; white-space: nowrap; box-sizing: border-box; }
/* A text area's size comes from its rows and columns (see the layout's TextArea). Its field
   wraps every line at its width, a word too long for it as well: it never scrolls across. */
textarea { white-space: pre-wrap; padding: 1px; overflow: auto; overflow-x: hidden; }
select { padding: 1px 18px 1px 2px; white-space: nowrap; overflow: hidden; box-sizing: border-box; }
option { display: none; }
option[data-vyr-selected] { display: inline; }
/* A list box (a list of several rows or choices): its options one to a row, a line of its font
   each, the chosen ones white on the system's highlight. The layout counts its rows, and gives
   it room for its scroll bar when they overflow it (ListBox); a row wider than it is cut, as the
   system's list boxes cut it. */
select[data-vyr-rows] { padding: 1px 0; overflow: auto; overflow-x: hidden; }
select[data-vyr-rows] option { display: block; padding: 0 2px; }
select[data-vyr-rows] option[selected] { background-color: #3399ff; color: #ffffff; }
select[data-vyr-rows] optgroup { display: block; padding: 0 2px; font-weight: bold; }
select[data-vyr-rows] optgroup option { margin: 0 -2px; padding-left: 18px; font-weight: normal; }
/* A disabled control's text is the system's grey text. */
input[disabled], button[disabled], select[disabled], textarea[disabled], option[disabled],
optgroup[disabled] { color: #6d6d6d; }

/* A field set's frame; its first legend sits on the top border (see the layout's FieldSet). */
fieldset { margin-left: 2px; margin-right: 2px; padding: 0.35em 0.75em 0.625em; border: 2px groove #c0c0c0; }
legend { padding-left: 2px; padding-right: 2px; }
)CSS";

}  // namespace platform::html::layout
