/* Compiles the host record header as C, whose packing pragmas and declarations must give a
 * C host the same record as the module reads. */
#include <stddef.h>

#include "quellix/host_api.h"

typedef char host_record_size_check[sizeof(FilterRecord) == 816 ? 1 : -1];
typedef char host_record_advance_check[offsetof(FilterRecord, advanceState) == 280 ? 1 : -1];
typedef char host_record_descriptor_check[offsetof(FilterRecord, descriptorParameters) == 432 ? 1 : -1];
typedef char host_record_depth_check[offsetof(FilterRecord, depth) == 480 ? 1 : -1];
typedef char host_record_big_check[offsetof(FilterRecord, bigDocumentData) == 504 ? 1 : -1];
typedef char host_handle_procs_check[offsetof(HandleProcs, newProc) == 8 ? 1 : -1];
typedef char host_read_procs_check[sizeof(ReadDescriptorProcs) == 152 ? 1 : -1];
typedef char host_write_procs_check[sizeof(WriteDescriptorProcs) == 136 ? 1 : -1];

int quellix_host_api_c_check(void) {
  FilterRecord record = {0};
  BigDocumentStruct big = {0};
  record.bigDocumentData = &big;
  record.bigDocumentData->PluginUsing32BitCoordinates = 1;
  return (int)record.bigDocumentData->PluginUsing32BitCoordinates;
}
