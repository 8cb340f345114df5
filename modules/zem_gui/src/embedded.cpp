/*
 * Defines the accessors that the header declares, one macro line per font, so a new font needs a
 * line here and a declaration there.
 */
#include "embedded.hpp"

#include "zem_base/embed.hpp"

namespace zem_gui::embedded {

ZEM_EMBED_FILE(inter_regular, ZEM_GUI_INTER_REGULAR)
ZEM_EMBED_FILE(inter_medium, ZEM_GUI_INTER_MEDIUM)
ZEM_EMBED_FILE(inter_semibold, ZEM_GUI_INTER_SEMIBOLD)
ZEM_EMBED_FILE(jetbrains_mono, ZEM_GUI_JETBRAINS_MONO)
ZEM_EMBED_FILE(dejavu_sans, ZEM_GUI_DEJAVU_SANS)
ZEM_EMBED_FILE(dejavu_sans_mono, ZEM_GUI_DEJAVU_SANS_MONO)
ZEM_EMBED_FILE(symbola, ZEM_GUI_SYMBOLA)

}  // namespace zem_gui::embedded
