/*
 * Combines the five fields that equality compares, so equal listings hash alike.
 */
#include "Devices/Web/WebInspectorListing.h"

#include "Runtime/JSONCoding.h"

std::size_t std::hash<obrisk::WebInspectorListing>::operator()(
    const obrisk::WebInspectorListing& listing) const noexcept {
    return obrisk::hashFields(listing.page, listing.title, listing.url, listing.type, listing.connection);
}
