// A map model wired to recording fakes of every service it asks, and a real place store in a temporary folder.
#pragma once

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/FakeMarketplaceMapService.h"
#include "tests/support/RecordingGeoServices.h"
#include "tests/support/TaskRunner.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvex::test {

struct MapModelServicesFixture : ::testing::Test {
    QTemporaryDir temp;
    VirtualClock clock{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    LocationStorage storage{temp.path() + QStringLiteral("/store"), defaults, clock};
    LocationSimulator simulator{clock};
    RecordingDirectionsService directions;
    RecordingPlaceSearchService placeSearch;
    RecordingReverseGeocoder geocoder;
    RecordingPointOfInterestSearch pointsOfInterest;
    FakeMarketplaceMapService marketplace;
    FakeMarketplaceCategorySource categories;
    MapViewModel model{simulator, MapViewModelServices{&directions, &placeSearch, &geocoder, &pointsOfInterest,
                                                       &storage, &marketplace, &categories, &clock}};

    static LocationBookmark place(const QString& id, const QString& title, CodableCoordinate coordinate)
    {
        LocationBookmark b;
        b.id = id;
        b.title = title;
        b.coordinate = coordinate;
        b.createdAt = b.updatedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        return b;
    }
    void store(QList<LocationBookmark> bookmarks)
    {
        storage.setBookmarks(std::move(bookmarks));
        ASSERT_TRUE(storage.saveBookmarks().result());
    }
    const LocationBookmark* stored(const QString& id) const
    {
        for (const auto& b : storage.bookmarks())
            if (b.id == id)
                return &b;
        return nullptr;
    }
    // What the places file holds now, read back as the next launch would.
    QList<LocationBookmark> onDisk()
    {
        storage.flushWrites();
        QFile file(storage.bookmarksFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return LocationStorage::decodeBookmarks(file.readAll());
    }
};

} // namespace orvex::test
