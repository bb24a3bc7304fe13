// Reading a skin from its class definitions, and copying it per window. Every key is looked
// up as "#class.<key>"; presence keys switch groups of keys on; keyword lists are matched as
// whole words, first occurrence only, with case. Numbers outside the 15 layer slots are
// dropped, never stored.
#include "ui/skin/skin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

#include "core/runtime/scanner.h"
#include "core/timers.h"
#include "platform/text.h"

namespace {

constexpr const char* kSection = "#class";
constexpr size_t kKeywordCopy = 260;  // keyword values are read from a copy of this length

// Atomic, so skins made on different threads get different serials; the first skin gets 1.
std::atomic<int32_t> g_serial{0};

std::string Key(std::string_view prefix, std::string_view suffix) {
  std::string k(prefix);
  k += suffix;
  return k;
}

bool Has(const VYRBASESKIN* skin, std::string_view key) {
  // A block header of the class (an entry with or without a value) makes its key exist.
  return skin->definitions && vyr::package::DefsHasEntry(*skin->definitions, std::string(kSection) + "." + std::string(key));
}

// Gives the text stored under the key, or nothing when the skin has no definitions or the key has
// no value. Callers use the difference between nothing and a value to keep their defaults.
std::optional<std::string> Value(const VYRBASESKIN* skin, std::string_view key) {
  if (!skin->definitions) return std::nullopt;
  return vyr::package::DefsGetValue(*skin->definitions, std::string(kSection) + "." + std::string(key));
}

// Keeps at most 259 characters (260 - 1); a keyword further along in a longer value is not seen.
std::string KeywordCopy(const std::string& value) { return value.substr(0, kKeywordCopy - 1); }

bool HasWord(const std::string& list, const char* word) { return FindKeywordInList(list.c_str(), word, true) != nullptr; }

// The fallback covers a missing value. Text that is present goes to the parser, whatever it holds.
int32_t IntegerOf(const VYRBASESKIN* skin, std::string_view key, int32_t fallback) {
  auto v = Value(skin, key);
  return v ? ParseSkinInteger(*v) : fallback;
}

int32_t AtoiOf(const VYRBASESKIN* skin, std::string_view key, int32_t fallback) {
  auto v = Value(skin, key);
  return v ? std::atoi(KeywordCopy(*v).c_str()) : fallback;
}

// Like the other Read helpers below, leaves *out untouched when the key has no value, so defaults
// and earlier readings stay in force.
void ReadRect(const VYRBASESKIN* skin, std::string_view key, SkinRect* out) {
  auto v = Value(skin, key);
  if (v) ParseSkinRect(v->c_str(), out, nullptr);
}

void ReadPair(const VYRBASESKIN* skin, std::string_view key, SkinIntPair* out) {
  auto v = Value(skin, key);
  if (v) ParseSkinIntPair(v->c_str(), out);
}

void ReadColor(const VYRBASESKIN* skin, std::string_view key, uint32_t* out) {
  auto v = Value(skin, key);
  if (v) *out = ParseColorValue(*v);
}

void ReadColor64(const VYRBASESKIN* skin, std::string_view key, int64_t* out) {
  auto v = Value(skin, key);
  if (v) *out = ParseColorValue(*v);
}

// Reads the area, font and image shared by layer headers, clients, footers and labels. hasFont and
// hasImage record that the block exists, even when it sets nothing inside.
int SKINReadPart(VYRBASESKIN* skin, SkinPart* part, const std::string& prefix) {
  if (!Has(skin, prefix)) return 0;
  ReadRect(skin, Key(prefix, ".area"), &part->area);
  part->hasFont = Has(skin, Key(prefix, ".font")) ? 1 : 0;
  SKINReadFontDef(skin, Key(prefix, ".font"), &part->font);
  part->hasImage = Has(skin, Key(prefix, ".image")) ? 1 : 0;
  SKINReadImageDef(skin, Key(prefix, ".image"), &part->image);
  return 0;
}

// An order slot of -1 means no layer is listed there, and SKIN_POSITION_UNSET marks a layer whose
// position the set does not override. Zero could serve for neither, being a real index and a real
// coordinate.
void ResetStateSet(SkinStateSet* set) {
  *set = SkinStateSet{};
  set->order.fill(-1);
  for (SkinIntPair& p : set->position) p = SkinIntPair{SKIN_POSITION_UNSET, SKIN_POSITION_UNSET};
}

// The number after "layer" in the last part of a key ("stateset.x.layer12" gives 12); 0 when
// the last part does not begin with "layer".
int LayerNumberOf(const std::string& key) {
  size_t dot = key.rfind('.');
  std::string last = dot == std::string::npos ? key : key.substr(dot + 1);
  if (last.compare(0, 5, "layer") != 0) return 0;
  // atoi stops at the first character that is not a digit and gives 0 for a bare "layer", which
  // the caller drops because layer numbers start at 1.
  return std::atoi(last.c_str() + 5);
}

}  // namespace

GDIObjectHandle NewGDIObjectHandle(HANDLE object) {
  GDIObjectHandle h(new GDIObject());
  h->handle = object;
  return h;
}

// Puts the skin in a paintable state before any definition is read: four cleared state sets, with
// the default one then opened up below.
VYRBASESKIN::VYRBASESKIN() {
  serial = ++g_serial;
  for (SkinLayer& l : layers) l = SkinLayer{};
  ResetStateSet(&defaultSet);
  ResetStateSet(&focusSet);
  ResetStateSet(&disabledSet);
  ResetStateSet(&customSet);
  // A skin whose definitions name no state set paints every layer.
  defaultSet.defined = 1;
  for (int32_t& f : defaultSet.flags) f = SKIN_SET_SHOWN;
}

// The destructor's body runs before the members are destroyed, so the paint lock taken during the
// cleanup still exists.
VYRBASESKIN::~VYRBASESKIN() { SKINDestroySkin(this); }

// Stores the definitions without reading them; the layers and parts stay at their defaults until
// SKINReadWindowParts or SKINReadLayerSets runs.
SkinHandle SKINCreateSkin(vyr::package::DefsHandle definitions) {
  SkinHandle skin(new VYRBASESKIN());
  skin->definitions = std::move(definitions);
  return skin;
}

// Once the block exists, a missing height, weight or alignment becomes 0, while a missing face
// keeps the one already in the record. Without the block the whole font stays as it was.
int SKINReadFontDef(VYRBASESKIN* skin, const std::string& prefix, SkinFont* font) {
  if (!Has(skin, prefix)) return 0;
  if (auto v = Value(skin, Key(prefix, ".face"))) font->face = *v;
  font->height = AtoiOf(skin, Key(prefix, ".height"), 0);
  font->weight = AtoiOf(skin, Key(prefix, ".weight"), 0);
  auto a = Value(skin, Key(prefix, ".alignment"));
  font->alignment = a ? ParseSkinKeywords(SKIN_KW_CENTER, KeywordCopy(*a)) : 0;
  return 1;
}

// Fills one effect record whose first and second fields change meaning with the type: an alpha for
// "acb", the fore and back colours for "mcb" and "dlb". The type must therefore be settled before
// the values are read.
int SKINReadColorArea(VYRBASESKIN* skin, const std::string& prefix, SkinImageEffect* effect) {
  if (!Has(skin, prefix)) return 0;
  if (auto type = Value(skin, Key(prefix, ".type"))) {
    std::string t = KeywordCopy(*type);
    // The first of these words found in the value decides.
    static const struct {
      const char* word;
      int32_t bit;
    } kTypes[] = {{"acb", SKIN_EFFECT_ACB}, {"gcb", SKIN_EFFECT_GCB}, {"mcb", SKIN_EFFECT_MCB}, {"dlb", SKIN_EFFECT_DLB}};
    for (const auto& k : kTypes) {
      if (HasWord(t, k.word)) {
        effect->type |= k.bit;
        break;
      }
    }
  }
  if (effect->type & SKIN_EFFECT_ACB) {
    if (auto v = Value(skin, Key(prefix, ".acb.alpha"))) effect->first = AlphaFromPercent(*v);
  }
  for (const char* kind : {"mcb", "dlb"}) {
    int32_t bit = std::string(kind) == "mcb" ? SKIN_EFFECT_MCB : SKIN_EFFECT_DLB;
    if (!(effect->type & bit)) continue;
    // The current values are loaded first, so a colour whose key is missing goes back unchanged.
    uint32_t fore = static_cast<uint32_t>(effect->first), back = static_cast<uint32_t>(effect->second);
    ReadColor(skin, Key(prefix, std::string(".") + kind + ".color.fore"), &fore);
    ReadColor(skin, Key(prefix, std::string(".") + kind + ".color.back"), &back);
    effect->first = static_cast<int32_t>(fore);
    effect->second = static_cast<int32_t>(back);
  }
  SkinRect area;
  if (auto v = Value(skin, Key(prefix, ".area"))) {
    ParseSkinRect(v->c_str(), &area, nullptr);
    // The rectangle's third and fourth numbers are taken as a width and a height here, not as
    // right and bottom edges.
    effect->areaLeft = area.left;
    effect->areaTop = area.top;
    effect->areaWidth = area.right;
    effect->areaHeight = area.bottom;
  }
  return 1;
}

// Vertical numbers become the y vertices and horizontal ones the x vertices, four on each axis. An
// axis without a value keeps what it had.
int SKINReadScanDef(VYRBASESKIN* skin, const std::string& prefix, SkinScan* scan) {
  if (!Has(skin, prefix)) return 0;
  SkinQuad q;
  if (auto v = Value(skin, Key(prefix, ".vertical"))) {
    ParseSkinQuad(v->c_str(), &q);
    std::copy(q.v, q.v + 4, scan->y);
  }
  if (auto v = Value(skin, Key(prefix, ".horizontal"))) {
    ParseSkinQuad(v->c_str(), &q);
    std::copy(q.v, q.v + 4, scan->x);
  }
  if (auto v = Value(skin, Key(prefix, ".scan"))) scan->scan = *v;
  return 1;
}

// Values already in the record act as the defaults, so a definition can set a few keys and leave
// the rest. This fills in the description; the picture itself is loaded by SKINLoadImages.
int SKINReadImageDef(VYRBASESKIN* skin, const std::string& prefix, SkinImage* image) {
  if (!Has(skin, prefix)) return 0;
  if (auto v = Value(skin, Key(prefix, ".file"))) image->file = *v;
  SKINReadColorArea(skin, Key(prefix, ".effect"), &image->effect);
  image->offsetLeft = IntegerOf(skin, Key(prefix, ".offset.left"), image->offsetLeft);
  image->offsetTop = IntegerOf(skin, Key(prefix, ".offset.top"), image->offsetTop);
  image->height = IntegerOf(skin, Key(prefix, ".height"), image->height);
  image->width = IntegerOf(skin, Key(prefix, ".width"), image->width);
  image->index = IntegerOf(skin, Key(prefix, ".index"), image->index);
  if (auto v = Value(skin, Key(prefix, ".alignment"))) image->alignment = ParseSkinKeywords(SKIN_KW_LEFTCENTER, KeywordCopy(*v));
  // An explicit position replaces alignment, so this test has to follow the reading of
  // ".alignment"; otherwise a definition with both keys would keep its alignment.
  if (Has(skin, Key(prefix, ".position"))) {
    ReadPair(skin, Key(prefix, ".position"), &image->position);
    image->alignment = 0;
  }
  ReadRect(skin, Key(prefix, ".area"), &image->area);
  if (auto v = Value(skin, Key(prefix, ".mask.file"))) image->maskFile = *v;
  SKINReadScanDef(skin, Key(prefix, ".mask.vertex"), &image->maskVertex);
  ReadRect(skin, Key(prefix, ".mask.position"), &image->maskPosition);
  if (auto v = Value(skin, Key(prefix, ".property"))) image->stateRelative = HasWord(KeywordCopy(*v), "staterelative") ? 1 : 0;
  return 1;
}

// Serves the skin's own label and the label of each state set. The text is converted from UTF-8 to
// the ANSI code page, and hasColor tells a colour that was given from the default one.
int SKINReadLabel(const std::string& prefix, SkinStateSetExtra* label, VYRBASESKIN* skin) {
  label->defined = Has(skin, prefix) ? 1 : 0;
  if (auto v = Value(skin, Key(prefix, ".text"))) label->text = platform::Utf8ToAnsi(*v);
  label->hasColor = Has(skin, Key(prefix, ".color")) ? 1 : 0;
  ReadColor(skin, Key(prefix, ".color"), &label->color);
  label->hasArea = Has(skin, Key(prefix, ".area")) ? 1 : 0;
  SKINReadPart(skin, &label->part, prefix);
  return 1;
}

// Without definitions it returns 0 and leaves the set alone. Otherwise the set is cleared first,
// so nothing of an earlier selection remains, and a name that has no section still returns 1.
// Callers must look at the defined field to learn whether the set exists.
int SKINReadStateSet(VYRBASESKIN* skin, std::string_view name, SkinStateSet* set) {
  if (!skin->definitions) return 0;
  ResetStateSet(set);
  std::string prefix = "stateset." + std::string(name);
  auto section = vyr::package::DefsGetSection(*skin->definitions, kSection, prefix, nullptr, false);
  if (!section) return 1;
  set->defined = 1;
  // Entries in the order they were defined, whatever the order of their keys.
  std::vector<std::tuple<uint64_t, int, std::string>> entries;
  for (const auto& [key, entry] : *section) {
    // Keys below a layer give 0, since their last part is something like "padding", so a layer is
    // entered by its own key and not once for each of its settings.
    int k = LayerNumberOf(key);
    if (k >= 1) entries.emplace_back(entry.order, k, key);
  }
  // The definition order decides the order of the listed layers; the layer number breaks a tie. A
  // set that defines layer3 before layer1 gets the order 2, 0.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
  });
  for (const auto& [order, k, key] : entries) {
    // A layer beyond the 15 slots, or a sixteenth listed layer, has no place in the record.
    if (k > kSkinMaxLayers || set->listed >= kSkinMaxLayers) continue;
    int index = k - 1;
    // An index enters the order once even if two keys give the same number, such as "layer2" and
    // "layer02", so listed counts distinct layers.
    bool already = std::find(set->order.begin(), set->order.begin() + set->listed, index) != set->order.begin() + set->listed;
    if (!already) set->order[set->listed++] = index;
    int32_t flags = 0;
    std::string layerPrefix = prefix + ".layer" + std::to_string(k);
    std::string props = KeywordCopy(Value(skin, layerPrefix + ".property").value_or(""));
    if (HasWord(props, "hidden")) flags |= SKIN_SET_HIDDEN;
    // A "hit" layer gets the hit flag in place of the shown flag, not in addition to it. "hidden"
    // is a separate bit and can stand beside either.
    if (HasWord(props, "hit")) {
      flags |= SKIN_SET_HIT;
    } else {
      flags |= SKIN_SET_SHOWN;
    }
    if (HasWord(props, "nomouseclick")) flags |= SKIN_SET_NOMOUSECLICK;
    if (HasWord(props, "nomousedown")) flags |= SKIN_SET_NOMOUSEDOWN;
    if (HasWord(props, "overdraw")) flags |= SKIN_SET_OVERDRAW;
    if (HasWord(props, "nohit")) flags |= SKIN_SET_NOHIT;
    // When several layers carry "text" or "tip", the last one in definition order wins, because
    // each match overwrites the index.
    if (HasWord(props, "text")) set->textLayer = index;
    if (HasWord(props, "tip")) set->tipLayer = index;
    set->flags[index] = flags;
    if (Has(skin, layerPrefix + ".padding")) ReadRect(skin, layerPrefix + ".padding", &set->padding[index]);
    if (Has(skin, layerPrefix + ".position")) ReadPair(skin, layerPrefix + ".position", &set->position[index]);
  }
  SKINReadLabel(prefix + ".label", &set->label, skin);
  // With no layer marked as text, a single listed layer that is not hidden takes the role: with
  // layer1 hidden and layer3 not, textLayer becomes 2. With two or more candidates the choice
  // stays open at a negative index.
  if (set->textLayer < 0) {
    int shown = -1, count = 0;
    for (int i = 0; i < set->listed; ++i) {
      if (!(set->flags[set->order[i]] & SKIN_SET_HIDDEN)) {
        shown = set->order[i];
        ++count;
      }
    }
    if (count == 1) set->textLayer = shown;
  }
  return 1;
}

// Reads the numbered layers first and then the state sets that refer to them by index. Layer n is
// kept in slot n - 1, and each layer's type is read before the type's own keys because it decides
// which of them apply.
int SKINReadLayerSets(VYRBASESKIN* skin) {
  int count = 0;
  for (int n = 1; n <= kSkinMaxLayers; ++n) {
    std::string p = "layer" + std::to_string(n);
    // Numbering must have no gaps: with layer1 and layer3 defined but no layer2, reading ends
    // after the first and layerCount is 1.
    if (!Has(skin, p)) break;
    SkinLayer& layer = skin->layers[n - 1];
    layer.defined = 1;
    ++count;
    if (auto v = Value(skin, p + ".name")) layer.name = *v;
    SKINReadImageDef(skin, p + ".image", &layer.image);
    if (auto v = Value(skin, p + ".property")) {
      std::string t = KeywordCopy(*v);
      if (HasWord(t, "overdraw")) layer.property |= SKIN_PROPERTY_OVERDRAW;
      if (HasWord(t, "hidden")) layer.property |= SKIN_PROPERTY_HIDDEN;
    }
    if (auto v = Value(skin, p + ".display")) {
      std::string t = KeywordCopy(*v);
      if (HasWord(t, "none")) layer.property |= SKIN_PROPERTY_HIDDEN;
      // Sets one condition and clears its opposite, so a layer cannot require both. The positive
      // form is tested last and wins when both words match.
      auto set = [&](int32_t bit, int32_t other) {
        layer.display = (layer.display | bit) & ~other;
      };
      if (HasWord(t, "!window.maximized")) set(SKIN_DISPLAY_NOT_MAXIMIZED, SKIN_DISPLAY_MAXIMIZED);
      if (HasWord(t, "window.maximized")) set(SKIN_DISPLAY_MAXIMIZED, SKIN_DISPLAY_NOT_MAXIMIZED);
      if (HasWord(t, "!window.activated")) set(SKIN_DISPLAY_NOT_ACTIVATED, SKIN_DISPLAY_ACTIVATED);
      if (HasWord(t, "window.activated")) set(SKIN_DISPLAY_ACTIVATED, SKIN_DISPLAY_NOT_ACTIVATED);
    }
    layer.hitAction = 0;
    // The action, click script and tip are read just when the "hit" block exists; a layer without
    // it has hitAction 0.
    if (Has(skin, p + ".hit")) {
      if (auto v = Value(skin, p + ".hit.action")) {
        std::string t = KeywordCopy(*v);
        static const struct {
          const char* word;
          int32_t value;
        } kActions[] = {{"left", 2},        {"top", 3},          {"lefttop", 4},      {"righttop", 5},
                        {"bottom", 6},      {"leftbottom", 7},   {"rightbottom", 8},  {"right", 9},
                        {"grow", 10},       {"move", 11}};
        for (const auto& a : kActions) {
          // The action sits in the top four bits: "left" (2) gives 0x20000000 and "grow" (10)
          // gives 0xA0000000. The shift is done unsigned because values from 8 up reach the sign
          // bit.
          if (HasWord(t, a.word)) layer.hitAction |= static_cast<int32_t>(static_cast<uint32_t>(a.value) << 28);
        }
      }
      if (auto v = Value(skin, p + ".hit.onclick")) layer.onclick = *v;
      if (auto v = Value(skin, p + ".hit.tip")) layer.tip = platform::Utf8ToAnsi(*v);
    }
    if (auto v = Value(skin, p + ".type")) {
      // The type must equal one of these words exactly; other text keeps the type the layer
      // already has.
      if (*v == "static") layer.type = SKIN_LAYER_STATIC;
      else if (*v == "mesh") layer.type = SKIN_LAYER_MESH;
      else if (*v == "vector") layer.type = SKIN_LAYER_VECTOR;
    }
    if (layer.type == SKIN_LAYER_STATIC) {
      if (Has(skin, p + ".static.size")) {
        SkinIntPair size;
        ReadPair(skin, p + ".static.size", &size);
        // A static layer's size is stored as the last vertex of the mesh record and the other
        // vertices are reset, so leftovers of an earlier mesh cannot mix with it.
        layer.mesh = SkinScan{};
        layer.mesh.x[3] = size.first;
        layer.mesh.y[3] = size.second;
      }
      auto a = Value(skin, p + ".static.alignment");
      layer.staticAlignment = a ? ParseSkinKeywords(SKIN_KW_CENTER, KeywordCopy(*a)) : 0;
      // As with images, an explicit position switches the alignment off and so has to be read
      // after it.
      if (Has(skin, p + ".static.position")) {
        ReadPair(skin, p + ".static.position", &layer.staticPosition);
        layer.staticAlignment = 0;
      }
    } else if (layer.type == SKIN_LAYER_MESH) {
      SKINReadScanDef(skin, p + ".mesh.vertex", &layer.mesh);
    } else if (layer.type == SKIN_LAYER_VECTOR) {
      if (Has(skin, p + ".vector.round")) {
        ReadRect(skin, p + ".vector.round.corners", &layer.vectorCorners);
        const SkinRect& c = layer.vectorCorners;
        layer.mesh = SkinScan{};
        // The vertices come from the corner numbers with 50 added to each band: x steps by left +
        // 50, left + 50 and top + 50, and y does the same with right and bottom. Corners of 10,
        // 12, 8 and 6 give x = 60, 120, 182 and y = 58, 116, 172.
        layer.mesh.x[1] = c.left + 50;
        layer.mesh.x[2] = 2 * c.left + 100;
        layer.mesh.x[3] = c.top + 2 * c.left + 150;
        layer.mesh.y[1] = c.right + 50;
        layer.mesh.y[2] = 2 * c.right + 100;
        layer.mesh.y[3] = c.bottom + 2 * c.right + 150;
        layer.vectorLineWidth = AtoiOf(skin, p + ".vector.round.line.width", layer.vectorLineWidth);
        if (auto v = Value(skin, p + ".vector.round.shadow.type")) {
          if (*v == "inner") layer.vectorShadow = 1;
          else if (*v == "outter") layer.vectorShadow = 2;
        }
      }
    }
    SKINReadPart(skin, &layer.header, p + ".header");
    SKINReadPart(skin, &layer.client, p + ".client");
    SKINReadPart(skin, &layer.footer, p + ".footer");
    if (Has(skin, p + ".onload")) SKINReadColorArea(skin, p + ".onload.effect", &layer.onloadEffect);
    if (Has(skin, p + ".resize") && Has(skin, p + ".resize.border")) {
      if (auto v = Value(skin, p + ".resize.border.side")) {
        // Sides are bits: left 1, top 2, right 4, bottom 8. They are found as plain substrings,
        // not whole words, so "topleft" gives 3, and "any" gives 15.
        layer.resizeSides = 0;
        if (v->find("left") != std::string::npos) layer.resizeSides |= 1;
        if (v->find("top") != std::string::npos) layer.resizeSides |= 2;
        if (v->find("right") != std::string::npos) layer.resizeSides |= 4;
        if (v->find("bottom") != std::string::npos) layer.resizeSides |= 8;
        if (v->find("any") != std::string::npos) layer.resizeSides = 15;
      }
      layer.resizeBorder = AtoiOf(skin, p + ".resize.border.size", layer.resizeBorder);
    }
    // A vector layer has no picture to count frames in, so its frames are counted from its states
    // below. The reset keeps a second reading from adding to the first.
    if (layer.type == SKIN_LAYER_VECTOR) layer.frameCount = 0;
    static const char* kStates[kSkinStates] = {"default", "over", "down"};
    for (int s = 0; s < kSkinStates; ++s) {
      std::string sp = p + ".state." + kStates[s];
      // The states must be given in the order default, over, down: a "down" without an "over" is
      // not read.
      if (!Has(skin, sp)) break;
      SkinStateColors& c = skin->Colors(n - 1, s);
      ReadColor(skin, sp + ".color.fore", &c.fore);
      ReadColor(skin, sp + ".color.back", &c.back);
      ReadColor(skin, sp + ".color.separator", &c.separator);
      ReadColor(skin, sp + ".color.disabled", &c.disabled);
      // Unlike the colours, which keep their values when a key is missing, the format is emptied.
      c.format = Value(skin, sp + ".format").value_or("");
      if (layer.type == SKIN_LAYER_VECTOR) {
        ++layer.frameCount;
        ReadColor(skin, sp + ".color.line", &c.line);
        ReadColor(skin, sp + ".color.shadow", &c.shadow);
      }
    }
  }
  skin->layerCount = count;
  SKINReadStateSet(skin, "default", &skin->defaultSet);
  // Reading clears the set, which undoes the constructor's show-everything default. It is restored
  // here when the definitions name no "default" set, or no layer would count as shown.
  if (!skin->defaultSet.defined) {
    skin->defaultSet.defined = 1;
    for (int32_t& f : skin->defaultSet.flags) f = SKIN_SET_SHOWN;
  }
  // These two may stay undefined; no show-everything default is put in their place.
  SKINReadStateSet(skin, "focus", &skin->focusSet);
  SKINReadStateSet(skin, "disabled", &skin->disabledSet);
  // The selected set is read again by its name, so the selection survives a new reading of the
  // definitions.
  if (!skin->customName.empty()) SKINReadStateSet(skin, skin->customName, &skin->customSet);
  return 1;
}

// The full reading of a skin: layers and state sets first, then the window's own images, label,
// title and size settings. Groups that are absent leave their fields as they were.
int SKINReadWindowParts(VYRBASESKIN* skin) {
  SKINReadLayerSets(skin);
  SKINReadImageDef(skin, "image", &skin->image);
  SKINReadImageDef(skin, "imagelist", &skin->imageList);
  SKINReadImageDef(skin, "overlay", &skin->overlay);
  SKINReadLabel("label", &skin->label, skin);
  if (Has(skin, "title")) {
    if (Has(skin, "title.active")) {
      // The title colours go into 64-bit fields, and a missing key leaves the field's earlier
      // value in place.
      ReadColor64(skin, "title.active.color.fore", &skin->title.activeFore);
      ReadColor64(skin, "title.active.color.back", &skin->title.activeBack);
    }
    if (Has(skin, "title.inactive")) {
      ReadColor64(skin, "title.inactive.color.fore", &skin->title.inactiveFore);
      ReadColor64(skin, "title.inactive.color.back", &skin->title.inactiveBack);
    }
    SKINReadFontDef(skin, "title.font", &skin->title.font);
    ReadRect(skin, "title.position", &skin->title.position);
    auto a = Value(skin, "title.alignment");
    // A title without an alignment gets SKIN_KW_LEFTCENTER, whereas fonts and static layers fall
    // back to 0.
    skin->title.alignment = a ? ParseSkinKeywords(SKIN_KW_LEFTCENTER, KeywordCopy(*a)) : SKIN_KW_LEFTCENTER;
  }
  if (Has(skin, "splash")) {
    SKINReadImageDef(skin, "splash.image", &skin->splashImage);
    ReadPair(skin, "splash.position", &skin->splashPosition);
    ReadPair(skin, "splash.size", &skin->splashSize);
    // strtod accepts fractions and stops at the first character that does not fit: "12.5 fps"
    // gives 12.5, and text without a leading number gives 0.
    if (auto v = Value(skin, "splash.frames/s")) skin->splashFrameRate = std::strtod(v->c_str(), nullptr);
    if (auto v = Value(skin, "splash.stop at first frame")) {
      skin->splashStopAtFirstFrame = (platform::EqualsNoCase(*v, "YES") || platform::EqualsNoCase(*v, "TRUE")) ? 1 : 0;
    }
    // Horizontal (0) needs that exact word; a missing or different value gives 1.
    skin->splashOrientation = Value(skin, "splash.orientation").value_or("") == "horizontal" ? 0 : 1;
  }
  if (Has(skin, "menu")) {
    skin->resources.menuHeight = IntegerOf(skin, "menu.height", skin->resources.menuHeight);
    ReadRect(skin, "menu.position", &skin->resources.menuPosition);
    if (auto v = Value(skin, "menu.reserve area")) {
      skin->resources.menuReserveArea = (platform::EqualsNoCase(*v, "YES") || platform::EqualsNoCase(*v, "TRUE")) ? 1 : 0;
    }
  }
  if (Has(skin, "extents")) {
    if (Has(skin, "extents.max")) {
      ReadPair(skin, "extents.max.size", &skin->extentsMaxSize);
      ReadPair(skin, "extents.max.position", &skin->extentsMaxPosition);
      ReadPair(skin, "extents.max.tracking", &skin->extentsMaxTracking);
    }
    // Minimum tracking depends on "extents" alone, while the maximum values also need the
    // "extents.max" block.
    ReadPair(skin, "extents.min.tracking", &skin->extentsMinTracking);
  }
  if (Has(skin, "cursor")) {
    if (auto v = Value(skin, "cursor.hand")) skin->resources.cursorHand = *v;
    if (auto v = Value(skin, "cursor.wait")) skin->resources.cursorWait = *v;
    if (auto v = Value(skin, "cursor.arrow")) skin->resources.cursorArrow = *v;
  }
  return 1;
}

// Gives a window its own skin from a class's skin. The window and hover timer of the target are
// not touched, as they belong to the target itself. No lock is taken here, so the caller must keep
// other threads away from both skins. Null or identical skins do nothing.
void SKINCopySkin(VYRBASESKIN* target, const VYRBASESKIN* source) {
  if (target == nullptr || source == nullptr || target == source) return;
  target->name = source->name;
  target->definitions = source->definitions;
  target->layerCount = source->layerCount;
  for (int i = 0; i < kSkinMaxLayers; ++i) {
    const SkinLayer& s = source->layers[i];
    SkinLayer& t = target->layers[i];
    // Definition fields only: caches and hover state stay per window.
    SkinLayer copy = s;
    copy.visible = 0;
    copy.hover = copy.hoverChanged = 0;
    copy.currentFrame = 0;
    copy.framePieces.clear();
    copy.frameStrip = BitmapHandle();
    copy.layerRegion = GDIObjectHandle();
    t = copy;
  }
  target->stateColors = source->stateColors;
  target->title = source->title;
  target->splashImage = source->splashImage;
  target->splashPosition = source->splashPosition;
  target->splashSize = source->splashSize;
  target->splashFrameRate = source->splashFrameRate;
  target->splashStopAtFirstFrame = source->splashStopAtFirstFrame;
  target->splashOrientation = source->splashOrientation;
  target->extentsMaxSize = source->extentsMaxSize;
  target->extentsMaxPosition = source->extentsMaxPosition;
  target->extentsMinTracking = source->extentsMinTracking;
  target->extentsMaxTracking = source->extentsMaxTracking;
  // The resources are copied as a whole, but regionRequest belongs to the target, so it is set
  // aside and put back.
  int32_t request = target->resources.regionRequest;
  target->resources = source->resources;
  target->resources.regionRequest = request;
  target->image = source->image;
  target->imageList = source->imageList;
  target->overlay = source->overlay;
  target->defaultSet = source->defaultSet;
  target->focusSet = source->focusSet;
  target->disabledSet = source->disabledSet;
  target->customSet = source->customSet;
  target->customName = source->customName;
  target->label = source->label;
}

// Merges the source's window images and label into the target. Parts the source has not loaded or
// defined leave the target's own in place. Returns 0 for a null skin and 1 otherwise, including
// the case where both are the same skin.
int SKINCopyWindowParts(VYRBASESKIN* target, VYRBASESKIN* source) {
  if (target == nullptr || source == nullptr) return 0;
  if (target == source) return 1;
  // A definition alone is not enough: the bitmap must have been loaded, so images have to be
  // loaded in the source before a merge can carry them over.
  auto loaded = [](const SkinImage& image) { return image.bitmap && image.bitmap->handle != nullptr; };
  // Taken from the source under its lock, given to the target under its own: the two locks are
  // never held together, so two skins merging into each other cannot deadlock.
  std::optional<SkinImage> image, imageList, overlay;
  std::optional<SkinStateSetExtra> label;
  {
    std::lock_guard<std::recursive_mutex> lock(source->paintLock);
    if (loaded(source->image)) image = source->image;
    if (loaded(source->imageList)) imageList = source->imageList;
    if (loaded(source->overlay)) overlay = source->overlay;
    if (source->label.defined) label = source->label;
  }
  std::lock_guard<std::recursive_mutex> lock(target->paintLock);
  if (image) target->image = std::move(*image);
  if (imageList) target->imageList = std::move(*imageList);
  if (overlay) target->overlay = std::move(*overlay);
  if (label) target->label = std::move(*label);
  // This takes the target's paint lock a second time on the same thread, which works because the
  // lock is recursive.
  SKINResetLayerStates(target);
  return 1;
}

// Throws away what was built for one window size, so the next paint rebuilds it. The loaded
// bitmaps and the definitions stay, which makes this much cheaper than reading the skin again.
void SKINResetLayerStates(VYRBASESKIN* skin) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  skin->cacheValid = 0;
  skin->cacheWidth = skin->cacheHeight = 0;
  // Mask regions of images were stretched to the old size: they are made again on use.
  for (SkinLayer& l : skin->layers) {
    l.framePieces.clear();
    l.frameStrip = BitmapHandle();
    for (SkinImage* image : {&l.image, &l.header.image, &l.client.image, &l.footer.image}) {
      image->region = GDIObjectHandle();
    }
  }
  // The window's shape was made from the old size and images as well, so its regions go together
  // with those of the layers.
  skin->resources.windowRegion = GDIObjectHandle();
  skin->resources.frameImageRegion = GDIObjectHandle();
  for (SkinImage* image : {&skin->image, &skin->imageList, &skin->overlay}) image->region = GDIObjectHandle();
}

// Can run more than once: the timer is killed while its number is not 0 and the number is then
// cleared, and emptying the caches again changes nothing. The destructor calls it too.
void SKINDestroySkin(VYRBASESKIN* skin) {
  if (skin == nullptr) return;
  if (skin->hoverTimer != 0) {
    // The timer goes first, while the skin's window field still names the window it was set for.
    VYRKillW32Timer(static_cast<UINT_PTR>(skin->hoverTimer), skin->window);
    skin->hoverTimer = 0;
  }
  SKINResetLayerStates(skin);
}
