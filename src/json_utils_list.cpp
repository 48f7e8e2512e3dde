// Element lists: the public append, the linear builder, tree copies and the
// release, over the element-list core.
#define VARNIX_SOURCE_UNIT "src/json_utils.cpp"

#include "internal/element_list.h"
#include "internal/fatal.h"
#include "json_utils.h"

namespace {

// Integers, booleans and reals are read through value, so it must point
// somewhere.
void check_value(const void *value, json_element_type type) {
  // Strings, containers and ends are let through with a NULL value; only the types listed here are
  // checked.
  if (type == JSON_ELEMENT_INTEGER || type == JSON_ELEMENT_BOOLEAN || type == JSON_ELEMENT_REAL) {
    VARNIX_ASSERT(value != NULL);
  }
}

// The public builder and the core's have the same two links.
varnix::list_builder core_of(const json_elements_builder *builder) { return {builder->head, builder->tail}; }

// Each builder call changes a local copy of the links, so it must end here: otherwise the caller's
// builder would keep the old head and tail and miss what was added.
void store(json_elements_builder *builder, const varnix::list_builder &core) {
  builder->head = core.head;
  builder->tail = core.tail;
}

}  // namespace

// The triple is built on its own and then joined. g_list_concat walks list to its end, so with 100
// triples present the next append passes 300 links; long lists are cheaper through the builder,
// which keeps its tail. The caller must keep the returned head, since a NULL list has none before
// the call.
GList *json_utils_add_element_to_json_elements_list(GList *list, const char *name, const void *value,
                                                    json_element_type type) {
  check_value(value, type);
  varnix::list_builder triple;
  varnix::list_add(triple, name, value, type);
  return g_list_concat(list, varnix::list_finish(triple));
}

void json_utils_builder_add(json_elements_builder *builder, const char *name, const void *value,
                            json_element_type type) {
  VARNIX_ASSERT(builder != NULL);
  check_value(value, type);
  varnix::list_builder core = core_of(builder);
  varnix::list_add(core, name, value, type);
  store(builder, core);
}

void json_utils_builder_add_list(json_elements_builder *builder, GList *list) {
  VARNIX_ASSERT(builder != NULL);
  varnix::list_builder core = core_of(builder);
  varnix::list_add_list(core, list);
  store(builder, core);
}

void json_utils_builder_add_tree(json_elements_builder *builder, tree_element *element) {
  VARNIX_ASSERT(builder != NULL);
  varnix::list_builder core = core_of(builder);
  varnix::list_add_tree(core, element);
  store(builder, core);
}

GList *json_utils_builder_finish(json_elements_builder *builder) {
  VARNIX_ASSERT(builder != NULL);
  // Copied before the reset below, which would otherwise drop the only links to the list.
  // Afterwards the builder is empty and can start another list.
  varnix::list_builder core = core_of(builder);
  *builder = JSON_ELEMENTS_BUILDER_INIT;
  return varnix::list_finish(core);
}

GList *json_utils_tree_element_to_json_element(GList *list, tree_element *element) {
  varnix::list_builder copy;
  varnix::list_add_tree(copy, element);
  // Joining an empty copy returns list unchanged.
  return g_list_concat(list, varnix::list_finish(copy));
}

void free_json_elements_list(GList *list) { varnix::list_free(list); }
