#include "sdk/lib/io/AtomicFile.h"

#include <QSaveFile>

#include <fmt/format.h>

namespace Quorvane
{
	IoStatus saveFileAtomically(const std::filesystem::path& path, std::initializer_list<std::span<const char>> parts,
								std::string_view category)
	{
		QSaveFile file(QString::fromStdString(path.string()));
		auto failure = [&] {
			return IoStatus::failure(category,
									 fmt::format("Cannot write \"{}\": {}", path.string(), file.errorString().toStdString()));
		};
		if (!file.open(QIODevice::WriteOnly))
			return failure();
		for (std::span<const char> part : parts)
			if (file.write(part.data(), qint64(part.size())) != qint64(part.size()))
				return failure();
		if (!file.commit())
			return failure();
		return IoStatus::success();
	}
}
