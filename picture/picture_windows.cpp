// The PNG file of a picture on Windows, encoded into memory by the system's
// imaging component: a PNG encoder on a stream over memory, one frame of
// 8-bit grey.
#include "files.h"
#include "picture_encoder.h"

// clang-format off: the GUIDs the imaging component's header declares are
// defined here, which initguid.h must come before it for.
#include <initguid.h>
#include <objidl.h>
#include <wincodec.h>
#include <windows.h>
// clang-format on

#include <new>

namespace {

// A COM interface, released at the end of its scope.
template <class T>
struct held {
  T* p = nullptr;
  held() = default;
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
};

// COM on the calling thread while the encoder works, given back after; a
// thread that has it already in the other mode keeps it as it was.
struct com_on_thread {
  HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com_on_thread() = default;
  com_on_thread(const com_on_thread&) = delete;
  com_on_thread& operator=(const com_on_thread&) = delete;
  ~com_on_thread() {
    if (SUCCEEDED(started)) CoUninitialize();
  }
};

picture_status refused(HRESULT result) {
  return {.stage = result == E_OUTOFMEMORY ? picture_stage::memory : picture_stage::encode,
          .code = static_cast<int>(result),
          .message = system_message(static_cast<int>(result))};
}

}  // namespace

bool png_supported() { return true; }

picture_status encode_pixels(const grey_picture& picture, std::vector<std::uint8_t>& png) {
  const com_on_thread com;
  if (FAILED(com.started) && com.started != RPC_E_CHANGED_MODE) return refused(com.started);
  const auto width = static_cast<UINT>(picture.width);
  const auto height = static_cast<UINT>(picture.height);
  held<IWICImagingFactory> factory;
  HRESULT result =
      CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory.p));
  held<IStream> stream;
  if (SUCCEEDED(result)) result = CreateStreamOnHGlobal(nullptr, TRUE, &stream.p);
  held<IWICBitmapEncoder> encoder;
  if (SUCCEEDED(result)) result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p);
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.p, WICBitmapEncoderNoCache);
  held<IWICBitmapFrameEncode> frame;
  held<IPropertyBag2> options;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(&frame.p, &options.p);
  if (SUCCEEDED(result)) {
    // No filter, as libspng is told elsewhere: the fastest of the choices.
    wchar_t name[] = L"FilterOption";
    PROPBAG2 option{};
    option.pstrName = name;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = WICPngFilterNone;
    result = options->Write(1, &option, &value);
  }
  if (SUCCEEDED(result)) result = frame->Initialize(options.p);
  if (SUCCEEDED(result)) result = frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat8bppGray;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  // The encoder answers with the format nearest the one asked for, which
  // must be the grey the pixels are in.
  if (SUCCEEDED(result) && !IsEqualGUID(format, GUID_WICPixelFormat8bppGray))
    result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (SUCCEEDED(result))
    result = frame->WritePixels(height, width, static_cast<UINT>(picture.pixels.size()),
                                const_cast<BYTE*>(picture.pixels.data()));
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  // The stream's length, not the memory's, which may be larger.
  STATSTG written{};
  if (SUCCEEDED(result)) result = stream->Stat(&written, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(result)) result = GetHGlobalFromStream(stream.p, &memory);
  if (FAILED(result)) return refused(result);
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
  if (bytes == nullptr) return refused(HRESULT_FROM_WIN32(GetLastError()));
  picture_status status{};
  try {
    png.assign(bytes, bytes + written.cbSize.QuadPart);
  } catch (const std::bad_alloc&) {
    status = {.stage = picture_stage::memory};
  }
  GlobalUnlock(memory);
  return status;
}
