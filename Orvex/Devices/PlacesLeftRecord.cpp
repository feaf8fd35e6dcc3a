#include "Orvex/Devices/PlacesLeftRecord.h"

#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/SystemLog.h"

#include <QFileInfo>
#include <QFuture>

#include <algorithm>

namespace orvex {

PlacesLeftRecord::PlacesLeftRecord(QObject* parent)
    : QObject(parent)
{
}

void PlacesLeftRecord::setFile(QString path)
{
    m_file = std::move(path);
    m_writer = SerialFileWriter::forPath(m_file);
    // An earlier hub of this process may still be writing it.
    m_writer->flush();
    // A run that ended while the disk sat on a write leaves its temporary file behind, in the user's data folder.
    const QFileInfo info(m_file);
    removeStaleTemporaryFiles(info.absolutePath(), {info.fileName()});
    m_marks = PlaceMarksFile::read(m_file);
    m_leftByLastRun = m_marks;
    m_fromLastRun.clear();
    for (const PlaceMark& mark : std::as_const(m_marks))
        m_fromLastRun.insert(mark.id);
    std::lock_guard lock(m_outcome->mutex);
    m_outcome->onDisk = m_fromLastRun;
}

const PlaceMark* PlacesLeftRecord::markOf(const QString& id) const
{
    const auto it = std::find_if(m_marks.cbegin(), m_marks.cend(), [&id](const PlaceMark& mark) { return mark.id == id; });
    return it == m_marks.cend() ? nullptr : &*it;
}

bool PlacesLeftRecord::setMark(const QString& id, const QString& name, bool marked)
{
    // Set again by this run, or ended: either way no longer the last run's.
    m_fromLastRun.remove(id);
    if ((markOf(id) != nullptr) == marked)
        return false;
    if (marked)
        m_marks.append(PlaceMark{id, name});
    else
        m_marks.removeIf([&id](const PlaceMark& mark) { return mark.id == id; });
    write();
    return true;
}

void PlacesLeftRecord::clearSent(const PlaceMark& device)
{
    m_clearsOut.append(device);
    write();
}

void PlacesLeftRecord::clearEnded(const QString& id, const QString& name, bool landed)
{
    for (qsizetype i = 0; i < m_clearsOut.size(); ++i) {
        if (m_clearsOut[i].id == id) {
            m_clearsOut.removeAt(i);
            break;
        }
    }
    if (!setMark(id, name, !landed))
        write();
}

bool PlacesLeftRecord::hasClearOut(const QString& id) const
{
    return std::any_of(m_clearsOut.cbegin(), m_clearsOut.cend(), [&id](const PlaceMark& out) { return out.id == id; });
}

QStringList PlacesLeftRecord::names(bool askedAtQuit, const std::function<Listing(const QString& id)>& listing) const
{
    QStringList names;
    for (const PlaceMark& mark : m_marks) {
        const Listing where = listing(mark.id);
        // One that never comes back (sold, lent, restarted as the start's alert advised) was told at the start and is
        // not asked about at every quit.
        if (askedAtQuit && where == Listing::absent && m_fromLastRun.contains(mark.id))
            continue;
        // A connected device is not asked about: it is cleared at the end of the run, or its place ends with its
        // connection. Only what that clear did not reach is named at the end.
        if (!askedAtQuit || where != Listing::connected)
            names.append(mark.name);
    }
    return names;
}

QList<std::pair<PlaceMark, bool>> PlacesLeftRecord::forget(const QStringList& ids)
{
    QList<std::pair<PlaceMark, bool>> forgotten;
    for (const QString& id : ids) {
        const PlaceMark* mark = markOf(id);
        if (!mark)
            continue;
        forgotten.append({*mark, m_fromLastRun.remove(id)});
        m_marks.removeIf([&id](const PlaceMark& m) { return m.id == id; });
    }
    return forgotten;
}

void PlacesLeftRecord::restore(const PlaceMark& mark, bool fromLastRun)
{
    if (markOf(mark.id))
        return;
    m_marks.append(mark);
    if (fromLastRun)
        m_fromLastRun.insert(mark.id);
}

QFuture<bool> PlacesLeftRecord::write()
{
    if (!m_writer)
        return QtFuture::makeReadyFuture(true);
    QList<PlaceMark> kept = m_marks;
    for (const PlaceMark& out : std::as_const(m_clearsOut))
        if (!markOf(out.id))
            kept.append(out);
    {
        std::lock_guard lock(m_outcome->mutex);
        m_snapshotAddsMark = std::any_of(kept.cbegin(), kept.cend(), [this](const PlaceMark& mark) {
            return !m_outcome->onDisk.contains(mark.id);
        });
    }
    const quint64 serial = ++m_writes;
    QFuture<bool> done = m_writer->submit([path = m_file, kept, outcome = m_outcome] {
        std::optional<WriteFailure> failure;
        try {
            PlaceMarksFile::write(path, kept);
        } catch (const PlaceMarksWriteError& error) {
            failure = error.failure();
            qCWarning(lcGeneral).noquote() << error.userMessage();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->failure = failure;
        // A write that failed left the file as it was: whole, as every write replaces it whole.
        if (!failure) {
            outcome->onDisk.clear();
            for (const PlaceMark& mark : kept)
                outcome->onDisk.insert(mark.id);
        }
        return !failure;
    });
    done.then(this, [this, serial](bool ok) { written(serial, ok); });
    return done;
}

std::optional<WriteFailure> PlacesLeftRecord::lastFailure() const
{
    std::lock_guard lock(m_outcome->mutex);
    return m_outcome->failure;
}

bool PlacesLeftRecord::flushUntil(std::chrono::steady_clock::time_point deadline)
{
    if (!m_writer || !m_snapshotAddsMark)
        return true;
    return m_writer->flushUntil(deadline).value_or(false);
}

void PlacesLeftRecord::written(quint64 serial, bool ok)
{
    // A newer snapshot is on its way; its outcome is the one that counts.
    if (serial != m_writes)
        return;
    if (ok) {
        m_toldUnwritten.clear();
        return;
    }
    std::optional<WriteFailure> failure;
    QSet<QString> onDisk;
    {
        std::lock_guard lock(m_outcome->mutex);
        failure = m_outcome->failure;
        onDisk = m_outcome->onDisk;
    }
    // Only a mark that stays and that the file lacks counts: a clear still out ends with a write of its own, which
    // tells its mark if it did not land; a mark an earlier write put in the file is still there; and a removal that
    // failed leaves a mark the next start tells and the user can put down.
    QStringList names;
    for (const PlaceMark& mark : std::as_const(m_marks)) {
        if (!onDisk.contains(mark.id) && !m_toldUnwritten.contains(mark.id)) {
            m_toldUnwritten.insert(mark.id);
            names << mark.name;
        }
    }
    if (!names.isEmpty())
        Q_EMIT marksLeftUnwritten(names, failure.value_or(writeFailureFor(0)));
}

} // namespace orvex
