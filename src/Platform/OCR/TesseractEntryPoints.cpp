// The functions of Tesseract's C interface that the recognizer calls, each defined with the signature
// its header declares: the first call maps the engine (and Leptonica and the image libraries behind
// it), so a process that never reads text does not map them at its start.

#include "Runtime/LazyLibrary.h"

#include <tesseract/capi.h>
#include <tesseract/version.h>

namespace obrisk::ocrlibrary {
namespace {

constinit LazyLibrary engine(OBRISK_SONAME(libtesseract, TESSERACT_MAJOR_VERSION), "Tesseract");

} // namespace
} // namespace obrisk::ocrlibrary

#define OBRISK_TESSERACT(result, name, parameters, arguments)                                                \
    OBRISK_LAZY_FUNCTION(obrisk::ocrlibrary::engine, result, name, parameters, arguments)

OBRISK_TESSERACT(TessBaseAPI*, TessBaseAPICreate, (), ())
OBRISK_TESSERACT(void, TessBaseAPIDelete, (TessBaseAPI * handle), (handle))
OBRISK_TESSERACT(int, TessBaseAPIInit4,
                 (TessBaseAPI * handle, const char* datapath, const char* language, TessOcrEngineMode mode,
                  char** configs, int configs_size, char** vars_vec, char** vars_values, size_t vars_vec_size,
                  int set_only_non_debug_params),
                 (handle, datapath, language, mode, configs, configs_size, vars_vec, vars_values,
                  vars_vec_size, set_only_non_debug_params))
OBRISK_TESSERACT(void, TessBaseAPISetPageSegMode, (TessBaseAPI * handle, TessPageSegMode mode),
                 (handle, mode))
OBRISK_TESSERACT(char**, TessBaseAPIGetAvailableLanguagesAsVector, (const TessBaseAPI* handle), (handle))
OBRISK_TESSERACT(void, TessDeleteTextArray, (char** arr), (arr))
OBRISK_TESSERACT(void, TessDeleteText, (const char* text), (text))
OBRISK_TESSERACT(void, TessBaseAPISetImage,
                 (TessBaseAPI * handle, const unsigned char* imagedata, int width, int height,
                  int bytes_per_pixel, int bytes_per_line),
                 (handle, imagedata, width, height, bytes_per_pixel, bytes_per_line))
OBRISK_TESSERACT(int, TessBaseAPIRecognize, (TessBaseAPI * handle, ETEXT_DESC* monitor), (handle, monitor))
OBRISK_TESSERACT(void, TessBaseAPIClear, (TessBaseAPI * handle), (handle))
OBRISK_TESSERACT(TessResultIterator*, TessBaseAPIGetIterator, (TessBaseAPI * handle), (handle))
OBRISK_TESSERACT(void, TessResultIteratorDelete, (TessResultIterator * handle), (handle))
OBRISK_TESSERACT(const TessPageIterator*, TessResultIteratorGetPageIteratorConst,
                 (const TessResultIterator* handle), (handle))
OBRISK_TESSERACT(int, TessPageIteratorBoundingBox,
                 (const TessPageIterator* handle, TessPageIteratorLevel level, int* left, int* top,
                  int* right, int* bottom),
                 (handle, level, left, top, right, bottom))
OBRISK_TESSERACT(int, TessResultIteratorNext, (TessResultIterator * handle, TessPageIteratorLevel level),
                 (handle, level))
OBRISK_TESSERACT(char*, TessResultIteratorGetUTF8Text,
                 (const TessResultIterator* handle, TessPageIteratorLevel level), (handle, level))
OBRISK_TESSERACT(float, TessResultIteratorConfidence,
                 (const TessResultIterator* handle, TessPageIteratorLevel level), (handle, level))
