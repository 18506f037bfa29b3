#pragma once
// Statistics of an intensity image under label maps: for the whole image and for every label of
// every label map the minimum, maximum, mean, standard deviation, area or volume and pixel
// count, as one table that goes to the log, to an optional CSV file and to `csv()`.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/processing/LabelStatistics.h"

#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class LabelStatisticsAlgorithm : public Algorithm
	{
	public:
		/// `labelMaps` starts with a null entry standing for the whole image.
		LabelStatisticsAlgorithm(const SharedImageSet* image, std::vector<const SharedImageSet*> labelMaps);
		~LabelStatisticsAlgorithm() override;

		/// One single-frame, one-channel intensity set and one or more single-frame unsigned
		/// 8-bit LABEL sets of its grid, nothing else.
		static bool createCompatible(const DataList& data, Algorithm** algorithm = nullptr);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		/// Status 0 success; 2 a label map does not fit; 1 the CSV file could not be written.
		void compute() override;

		/// Whether every label map has an unsigned 8-bit focused image on the image's grid.
		bool inputValid() const;
		/// The record of one label of one entry; the empty record when there is none.
		Statistics statistics(int labelMapIndex, int label) const;
		/// The CSV text of the last run (";"-separated, one line per row, each ending in a line feed).
		const std::string& csv() const { return m_csv; }

		Parameter<std::string> p_csvPath{"csvPath", std::string(), this};
		Parameter<int> p_floatPrecision{"floatPrecision", 6, this};
		Parameter<int> p_floatFormatting{"floatFormatting", 0, this};
		Parameter<bool> p_useGpu{"useGpu", false, this};

	private:
		const SharedImageSet* m_input;
		std::vector<const SharedImageSet*> m_labelMaps;
		std::vector<LabelStatisticsMap> m_statistics;
		std::string m_csv;
		bool m_useRealWorldValues = false;
	};
}
