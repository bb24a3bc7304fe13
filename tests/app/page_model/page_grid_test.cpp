// Grids in the real container: the boxes a page's script reads back for small grids, each worked
// out by hand from the CSS grid layout rules (the figures every browser gives): fixed and
// flexible columns sharing the room the gaps leave, as many columns as fit, items placed by
// their lines and spans or by the areas a template names and the rest row after row, items
// stretched over their cell or placed in it (centred both ways where the grid is taller than
// its row, which then takes its height), and rows of a given height.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/page_model/box_cases.h"

namespace {

using vyr::test::pages::BoxCase;
using vyr::test::pages::ExpectBoxes;

// The cases' styles, and box() to read their boxes back.
const std::string kHead = R"html(<style>
body { margin: 0 }
.case { position: relative; width: 700px; margin-bottom: 40px }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(100px, 1fr)); gap: 10px; width: 350px }
</style>
)html" + std::string(vyr::test::pages::kBoxReader);

// Empty items of given sizes, so that no figure depends on a font.
const std::vector<BoxCase> kCases = {
    {"a fixed column, and 1fr and 2fr sharing the room the gaps leave",
     R"html(<div id="$g" style="display:grid;width:430px;grid-template-columns:100px 1fr 2fr;column-gap:15px;row-gap:5px">
        <div id="$a" style="height:10px"></div><div id="$b" style="height:10px"></div><div id="$c" style="height:10px"></div>
        <div id="$d" style="height:20px"></div><div id="$e" style="height:10px"></div></div>)html",
     {{"g", "0,0,430,35"}, {"a", "0,0,100,10"}, {"b", "115,0,100,10"}, {"c", "230,0,200,10"},
      {"d", "0,15,100,20"}, {"e", "115,15,100,10"}}},
    {"as many columns as fit, from a style sheet",
     R"html(<div class="cards"><div id="$a" style="height:10px"></div><div id="$b" style="height:10px"></div>
        <div id="$c" style="height:10px"></div><div id="$d" style="height:10px"></div></div>)html",
     {{"a", "0,0,110,10"}, {"b", "120,0,110,10"}, {"c", "240,0,110,10"}, {"d", "0,20,110,10"}}},
    {"items placed by their lines and spans, the rest row after row",
     R"html(<div style="display:grid;width:300px;grid-template-columns:repeat(3, 100px)">
        <div id="$a" style="grid-column:1 / -1;height:10px"></div><div id="$b" style="grid-column:span 2;height:10px"></div>
        <div id="$c" style="grid-column:3;grid-row:3;height:10px"></div><div id="$d" style="height:10px"></div></div>)html",
     {{"a", "0,0,300,10"}, {"b", "0,10,200,10"}, {"c", "200,20,100,10"}, {"d", "200,10,100,10"}}},
    {"items stretched over their cell, or placed in it",
     R"html(<div style="display:grid;width:300px;grid-template-columns:repeat(3, 100px)">
        <div id="$a"><div style="height:30px"></div></div>
        <div id="$b" style="align-self:center;justify-self:end;width:50px;height:10px"></div><div id="$c"></div></div>)html",
     {{"a", "0,0,100,30"}, {"b", "150,10,50,10"}, {"c", "200,0,100,30"}}},
    {"a row of a given height, and the grid as tall as its rows",
     R"html(<div id="$g" style="display:grid;grid-template-columns:100px;grid-template-rows:40px auto">
        <div id="$a" style="height:10px"></div><div id="$b" style="height:10px"></div></div>)html",
     {{"g", "0,0,700,50"}, {"a", "0,0,100,10"}, {"b", "0,40,100,10"}}},
    {"items in the areas a template names",
     R"html(<div style="display:grid;width:300px;grid-template-columns:100px 1fr;grid-template-areas:'head head' 'side main' '. foot'">
        <div id="$f" style="grid-area:foot;height:10px"></div><div id="$m" style="grid-area:main;height:20px"></div>
        <div id="$h" style="grid-area:head;height:10px"></div><div id="$s" style="grid-area:side"></div></div>)html",
     {{"h", "0,0,300,10"}, {"s", "0,10,100,20"}, {"m", "100,10,200,20"}, {"f", "100,30,200,10"}}},
    {"an item centred both ways in a grid taller than its row",
     R"html(<div id="$g" style="display:grid;place-items:center;min-height:100px;width:200px">
        <div id="$a" style="width:50px;height:20px"></div></div>)html",
     {{"g", "0,0,200,100"}, {"a", "75,40,50,20"}}},
};

TEST(PageGrid, ItemsTakeTheBoxesTheGridRulesGive) { ExpectBoxes(kCases, kHead, "Grid", 0x7e36); }

}  // namespace
