#pragma once
// Descriptive information about where an image comes from (patient, study, series, device).

#include "sdk/lib/data/DataComponent.h"

#include <string>
#include <tuple>

namespace Quorvane
{
	class ImageInfoDataComponent : public DataComponent<ImageInfoDataComponent>
	{
	public:
		ImageInfoDataComponent() = default;
		bool operator==(const ImageInfoDataComponent& other) const;

		std::string id() const override { return "ImageInfoDataComponent"; }

		/// Copies every descriptive field of `other` (not `date`), for data derived from it.
		void copyDescriptionFrom(const ImageInfoDataComponent& other);

		std::string patientName;
		std::string patientId;
		std::string patientBirthDate;
		std::string patientSex;
		std::string patientPosition;
		std::string studyDescription;
		std::string studyInstanceUid;
		std::string seriesDescription;
		std::string seriesInstanceUid;
		std::string frameOfReferenceUid;
		std::string institutionName;
		std::string manufacturer;
		int seriesNumber = 0;
		/// When this data item was made (ISO 8601).
		std::string date;

	private:
		auto fields() const
		{
			return std::tie(patientName, patientId, patientBirthDate, patientSex, patientPosition, studyDescription,
							studyInstanceUid, seriesDescription, seriesInstanceUid, frameOfReferenceUid,
							institutionName, manufacturer, seriesNumber, date);
		}
	};
}
