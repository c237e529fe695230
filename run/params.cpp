#include "run/params.h"

#include <cmath>
#include <cstring>

#include "run/picinfo.h"
#include "platform/memory.h"

void InitParamRecord(ParamRecord* record) {
  if (record) record->count = 0;
}

int32_t AddLongParam(ParamRecord* record, uint32_t key, int32_t minimum, int32_t maximum,
                     int32_t value) {
  const int32_t index = record->count++;
  ParamEntry& e = record->entries[index];
  e.key = key;
  e.type = kTypeLong;
  e.l = LongParamValues{minimum, maximum, value};
  return index;
}

int32_t AddDoubleParam(ParamRecord* record, uint32_t key, float minimum, float maximum,
                       float value) {
  const int32_t index = record->count++;
  ParamEntry& e = record->entries[index];
  e.key = key;
  e.type = kTypeDouble;
  e.d = DoubleParamValues{minimum, maximum, value};
  return index;
}

namespace {

bool InRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// A double narrowed to float when it fits in [minimum, maximum] after narrowing; doubles
// beyond the float range cannot be narrowed safely, so they never fit.
bool TakeDouble(ParamEntry& e, double v) {
  if (!(std::fabs(v) <= 3.4e38)) return false;
  const float f = static_cast<float>(v);
  if (!(e.d.minimum <= f && f <= e.d.maximum)) return false;
  e.d.value = f;
  return true;
}

// The module's own handles, so that a pointer can be recognised as one without reading
// through it: a host block may be shorter than a handle.
constexpr int kOwnHandleRoom = 256;
LocalHandle gOwnHandles[kOwnHandleRoom] = {};

int OwnHandleSlot(const void* handle) {
  if (!handle) return -1;
  for (int i = 0; i < kOwnHandleRoom; ++i)
    if (gOwnHandles[i] == handle) return i;
  return -1;
}

int FreeHandleSlot() {
  for (int i = 0; i < kOwnHandleRoom; ++i)
    if (!gOwnHandles[i]) return i;
  return -1;
}

// Releases the host's descriptor with the host's callbacks; without usable ones only a handle
// the module made itself is released. Anything else is the host's, and stays where it is.
void ReleaseDescriptor(FilterRecord* host) {
  PIDescriptorParameters* dp = host->descriptorParameters;
  if (!dp->descriptor) return;
  if (HostHandleProcsUsable(host)) {
    host->handleProcs->disposeProc(dp->descriptor);
  } else if (OwnHandleSlot(dp->descriptor) >= 0) {
    DisposeHandle(reinterpret_cast<LocalHandle>(dp->descriptor));
  } else {
    return;
  }
  dp->descriptor = nullptr;
}

}  // namespace

void SeedParamRecord(ParamRecord* record) {
  float acceptance = GetPrefFloat(kPrefLastAcceptance);
  float radius = GetPrefFloat(kPrefLastNotchRadius);
  float protection = GetPrefFloat(kPrefLastProtectRadius);
  // The block comes from a file anyone could have written: a value that is not a number or
  // out of range would make a nonsense run (or an undefined integer conversion), so the
  // three are used together or not at all.
  if (!(InRange(acceptance, 0.0f, 100.0f) && InRange(radius, 1.0f, 16.0f) &&
        InRange(protection, 1.0f, 128.0f)))
    acceptance = radius = protection = 0.0f;
  InitRunParamRecord(record, acceptance, radius, protection);
}

void InitRunParamRecord(ParamRecord* record, float acceptance, float notchRadius,
                        float protection) {
  InitParamRecord(record);
  AddLongParam(record, kKeyAcceptance, 0, 100, static_cast<int32_t>(acceptance));
  AddDoubleParam(record, kKeyNotchRadius, 1.0f, 16.0f, notchRadius);
  AddDoubleParam(record, kKeyProtection, 1.0f, 128.0f, protection);
}

bool HostHandleProcsUsable(const FilterRecord* host) {
  const HandleProcs* hp = host ? host->handleProcs : nullptr;
  return hp && hp->handleProcsVersion == 1 && hp->numHandleProcs >= 8 && hp->newProc &&
         hp->disposeProc && hp->getSizeProc && hp->setSizeProc;
}

bool ReadScriptParams(FilterRecord* host, ParamRecord* record) {
  PIDescriptorParameters* dp = host ? host->descriptorParameters : nullptr;
  if (!dp) return true;
  const ReadDescriptorProcs* rp = dp->readDescriptorProcs;
  if (record->count > 0 && rp && rp->openReadDescriptorProc) {
    DescriptorKeyID keys[kParamEntryRoom + 1] = {};
    for (int32_t i = 0; i < record->count; ++i) keys[i] = record->entries[i].key;
    PIReadDescriptor token = rp->openReadDescriptorProc(dp->descriptor, keys);
    if (token) {
      DescriptorKeyID key = 0;
      DescriptorTypeID type = 0;
      int32_t flags = 0;
      while (rp->getKeyProc && rp->getKeyProc(token, &key, &type, &flags)) {
        for (int32_t i = 0; i < record->count; ++i) {
          ParamEntry& e = record->entries[i];
          if (e.key != key) continue;
          if (e.type == kTypeLong && rp->getIntegerProc) {
            int32_t v = 0;
            if (rp->getIntegerProc(token, &v) == 0 && e.l.minimum <= v && v <= e.l.maximum)
              e.l.value = v;
          } else if (e.type == kTypeDouble && rp->getFloatProc) {
            double v = 0.0;
            if (rp->getFloatProc(token, &v) == 0) TakeDouble(e, v);
          }
        }
      }
      if (rp->closeReadDescriptorProc) rp->closeReadDescriptorProc(token);
      ReleaseDescriptor(host);
    }
  }
  return DialogSuppressed(host);
}

bool DialogSuppressed(const FilterRecord* host) {
  const PIDescriptorParameters* dp = host ? host->descriptorParameters : nullptr;
  return !dp || dp->playInfo != plugInDialogDisplay;
}

OSErr WriteScriptParams(FilterRecord* host, ParamRecord* record) {
  PIDescriptorParameters* dp = host ? host->descriptorParameters : nullptr;
  if (!dp || record->count == 0) return 0;
  const WriteDescriptorProcs* wp = dp->writeDescriptorProcs;
  if (!wp || !wp->openWriteDescriptorProc || !wp->closeWriteDescriptorProc) return 0;
  PIWriteDescriptor token = wp->openWriteDescriptorProc();
  if (!token) return 0;
  for (int32_t i = 0; i < record->count; ++i) {
    const ParamEntry& e = record->entries[i];
    if (e.type == kTypeLong && wp->putIntegerProc) {
      wp->putIntegerProc(token, e.key, e.l.value);
    } else if (e.type == kTypeDouble && wp->putFloatProc) {
      const double v = e.d.value;
      wp->putFloatProc(token, e.key, &v);
    }
  }
  ReleaseDescriptor(host);
  Handle fresh = nullptr;
  wp->closeWriteDescriptorProc(token, &fresh);
  dp->recordInfo = plugInDialogOptional;
  dp->descriptor = fresh;
  return 0;
}

LocalHandle NewHandle(uint32_t size) {
  const int slot = FreeHandleSlot();
  if (slot < 0) return nullptr;  // as short of memory: a run holds only a few at a time
  auto* h = static_cast<LocalHandle>(AllocateBlock(sizeof(LocalHandleBlock)));
  if (!h) return nullptr;
  h->data = AllocateBlock(size);
  if (!h->data) {
    ReleaseBlock(h);
    return nullptr;
  }
  h->tag = kLocalHandleTag;
  gOwnHandles[slot] = h;
  return h;
}

void DisposeHandle(LocalHandle handle) {
  // Only a handle this module made and has not yet released: anything else is not read.
  const int slot = OwnHandleSlot(handle);
  if (slot < 0) return;
  gOwnHandles[slot] = nullptr;
  handle->tag = 0;
  ReleaseBlock(handle->data);
  ReleaseBlock(handle);
}

bool IsModuleHandle(const void* handle) { return OwnHandleSlot(handle) >= 0; }

float* FilterParamsData(LocalHandle params) {
  return params ? static_cast<float*>(params->data) : nullptr;
}

BufferId FilterParamsId(LocalHandle params, int32_t element) {
  BufferId id = 0;
  if (float* p = FilterParamsData(params)) std::memcpy(&id, p + element, sizeof id);
  return id;
}

void SetFilterParamsId(LocalHandle params, int32_t element, BufferId id) {
  if (float* p = FilterParamsData(params)) std::memcpy(p + element, &id, sizeof id);
}

LocalHandle CreateFilterParams(const ParamRecord* record) {
  LocalHandle h = NewHandle(kFilterParamsBytes);
  if (!h) return nullptr;
  float* p = FilterParamsData(h);
  p[kAcceptance] = static_cast<float>(record->entries[kEntryAcceptance].l.value);
  p[kNotchRadius] = record->entries[kEntryNotchRadius].d.value;
  p[kLowFrequencyProtection] = record->entries[kEntryProtection].d.value;
  if (p[kLowFrequencyProtection] == 0.0f) {
    p[kAcceptance] = kDefaultAcceptance;
    p[kNotchRadius] = kDefaultNotchRadius;
    p[kLowFrequencyProtection] = kDefaultProtection;
  }
  return h;
}

void RecordUsedValues(ParamRecord* record, LocalHandle params) {
  const float* used = FilterParamsData(params);
  if (!record || !used || record->count <= kEntryProtection) return;
  if (record->entries[kEntryProtection].d.value != 0.0f) return;
  record->entries[kEntryAcceptance].l.value = int32_t(used[kAcceptance]);
  record->entries[kEntryNotchRadius].d.value = used[kNotchRadius];
  record->entries[kEntryProtection].d.value = used[kLowFrequencyProtection];
}
