/*
 * Measures the image values under each label of one or more label maps and reports them as a log
 * table and as CSV text. createCompatible builds the list of maps with a null entry in front,
 * which is reported under the image's own name. compute() checks the input, stores the results and
 * formats them once as rows of text that serve both outputs. Entry i of m_statistics belongs to
 * entry i of m_labelMaps, and statistics() looks results up by that same index.
 */
#include "labelmap/LabelStatisticsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/CsvWriter.h"
#include "sdk/lib/data/RealWorldMappingDataComponent.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/io/AtomicFile.h"

#include <map>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		using Row = std::vector<std::string>;

		// Both writers index cells by column, so they need every row and the header to be equally
		// long. The check for no rows comes first because rows.front() is read right after it.
		bool isValidTable(const std::vector<Row>& rows, const Row& header)
		{
			if (rows.empty() || rows.front().empty())
				return false;
			for (const Row& row : rows)
				if (row.size() != rows.front().size())
				{
					QV_LOG(Log::Error, "", "Cannot create table with different number of columns");
					return false;
				}
			if (header.size() != rows.front().size())
			{
				QV_LOG(Log::Error, "", "Header has wrong amount of colums");
				return false;
			}
			return true;
		}

		// Cells are joined with ";"; a cell holding ";", a quote or a line break is quoted so that
		// it stays one cell.
		void writeCsvToStream(std::ostream& out, const std::vector<Row>& rows, const Row& header)
		{
			// A refused table writes nothing, not even the header, so a run without any rows
			// leaves the CSV text empty.
			if (!isValidTable(rows, header))
				return;
			auto line = [&](const Row& cells)
			{
				for (size_t i = 0; i < cells.size(); ++i)
					out << (i ? ";" : "") << CsvWriter::field(cells[i], ';');
				out << '\n';
				out.flush();
			};
			line(header);
			for (const Row& row : rows)
				line(row);
		}

		std::string textTable(const std::vector<Row>& rows, const Row& header)
		{
			// The text opens with a terminal escape sequence, which is all that is returned for a
			// refused table.
			std::string text = "\x1b[0;11m";
			if (!isValidTable(rows, header))
				return text;
			std::vector<size_t> widths(header.size());
			for (size_t c = 0; c < header.size(); ++c)
			{
				widths[c] = header[c].size();
				for (const Row& row : rows)
					widths[c] = std::max(widths[c], row[c].size());
			}
			auto line = [&](const Row& cells)
			{
				// Cells are padded on the left and so line up on the right: "12" in a column of
				// width 5 gets three spaces. The subtraction cannot wrap, as each width is the
				// maximum over the header and all rows.
				for (size_t c = 0; c < cells.size(); ++c)
					text += (c ? " | " : "") + std::string(widths[c] - cells[c].size(), ' ') + cells[c];
				text += '\n';
			};
			line(header);
			// Each " | " between two columns takes 3 characters: widths of 4, 5 and 6 give 3 * 2 +
			// 15 = 21 dashes. The check above rules out zero columns, for which the subtraction
			// would wrap.
			size_t rule = 3 * (widths.size() - 1);
			for (size_t w : widths)
				rule += w;
			text += std::string(rule, '-') + '\n';
			for (const Row& row : rows)
				line(row);
			return text;
		}

		const RealWorldMappingDataComponent* realWorldMapping(const SharedImageSet* set)
		{
			return set ? set->components().get<RealWorldMappingDataComponent>() : nullptr;
		}
	}

	LabelStatisticsAlgorithm::LabelStatisticsAlgorithm(const SharedImageSet* image,
													   std::vector<const SharedImageSet*> labelMaps)
		: m_input(image)
		, m_labelMaps(std::move(labelMaps))
	{
		p_csvPath.setLabel("CSV Export");
		p_csvPath.setAttribute("type", "SaveFile");
		p_csvPath.setAttribute("filter", "CSV Files (*.csv);;Text files (*.txt)");
		p_csvPath.paramType = PropertiesDetail::ParamType::Path;
		p_floatPrecision.setLabel("Float Precision");
		// 17 significant digits are enough to tell any two doubles apart.
		p_floatPrecision.setRange(0, 17);
		p_floatFormatting.setLabel("Float Formatting");
		// The order counts: compute() tests the position in this list, 1 for Fixed and 2 for
		// Scientific.
		p_floatFormatting.setAttribute("values", "Default, Fixed, Scientific");
		p_floatFormatting.paramType = PropertiesDetail::ParamType::Enumeration;
		p_useGpu.setLabel("GPU");
	}

	LabelStatisticsAlgorithm::~LabelStatisticsAlgorithm() = default;

	bool LabelStatisticsAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		std::vector<SharedImageSet*> intensity;
		// Whatever is not a label map counts as an intensity image, and exactly one of those, with
		// a single frame, is accepted.
		for (SharedImageSet* set : data.getImages(Data::UNKNOWN, Data::NONE))
			if (set->modality() != Data::LABEL)
				intensity.push_back(set);
		if (intensity.size() != 1 || intensity.front()->size() != 1)
			return false;
		const SharedImageSet* image = intensity.front();
		const ImageDescriptor imageDescriptor = image->getShared(0)->descriptor();
		if (imageDescriptor.channels != 1)
			return false;
		const auto labelSets = data.getImages(Data::UNKNOWN, Data::LABEL);
		if (labelSets.empty())
			return false;
		std::vector<const SharedImageSet*> maps = {nullptr};
		for (const SharedImageSet* set : labelSets)
		{
			if (set->size() != 1)
				return false;
			// Labels are matched to image values by position, so the map has to lie on the same
			// grid as the image.
			if (set->getShared(0)->descriptor().pixelType != PixelType::UByte ||
				!sameWorldGrid(image->getShared(0).get(), set->getShared(0).get()))
				return false;
			maps.push_back(set);
		}
		// The null entry stands for the image in this count: an image and two maps give 3 entries
		// for 3 data items. Any further item of another kind makes the numbers differ and is
		// refused.
		if (int(maps.size()) != data.size())
			return false;
		if (algorithm)
			*algorithm = new LabelStatisticsAlgorithm(image, std::move(maps));
		return true;
	}

	void LabelStatisticsAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		Algorithm::configure(properties);
		// A property set without this key leaves the current setting alone.
		bool useRealWorld = false;
		if (properties->param("useRealWorldValues", useRealWorld))
			m_useRealWorldValues = useRealWorld;
	}

	void LabelStatisticsAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		Algorithm::configuration(properties);
		// The option is offered only when the image has a mapping to apply; its label shows the
		// unit of the first one.
		const auto* mapping = realWorldMapping(m_input);
		if (mapping && !mapping->getMappings().empty())
		{
			properties->setParam("useRealWorldValues", m_useRealWorldValues);
			properties->setParamAttributes("useRealWorldValues",
										   {{"label", "Use Real-World values (" + mapping->getMappings().front().unit + ")"}});
		}
	}

	// Null entries are skipped, so a list without a real map passes without the image being looked
	// at. That is why compute() tests the image itself as well.
	bool LabelStatisticsAlgorithm::inputValid() const
	{
		for (const SharedImageSet* map : m_labelMaps)
		{
			if (!map)
				continue;
			const MemImage* labels = map->mem(-1);
			if (!m_input || !m_input->mem(-1) || !labels || labels->type() != PixelType::UByte ||
				!sameWorldGrid(m_input->get(-1), map->get(-1)))
				return false;
		}
		return true;
	}

	Statistics LabelStatisticsAlgorithm::statistics(int labelMapIndex, int label) const
	{
		// A bad index and a label that does not occur both give default statistics, so the caller
		// cannot tell them apart.
		if (labelMapIndex < 0 || labelMapIndex >= int(m_statistics.size()))
			return {};
		const auto& entry = m_statistics[size_t(labelMapIndex)];
		auto it = entry.find(label);
		return it == entry.end() ? Statistics{} : it->second;
	}

	void LabelStatisticsAlgorithm::compute()
	{
		if (!m_input || !m_input->mem(-1) || !inputValid())
		{
			setStatus(InvalidInput);
			return;
		}
		const auto* mapping = realWorldMapping(m_input);
		const bool realWorld = mapping && m_useRealWorldValues && !mapping->getMappings().empty();
		if (realWorld && p_useGpu.value)
			QV_LOG(Log::Error, "", "RealWorldValue mapping is not supported on GPU");
		// The statistics are a single memory-bound pass; the CPU serves both settings of "useGpu".
		auto result = computeLabelStatistics(m_input, m_labelMaps, realWorld && !p_useGpu.value, 0, progress());
		// The statistics and the CSV text of the previous run stay in place when there is no
		// result.
		if (result.empty())
			return;
		m_statistics = std::move(result);

		const MemImage* image = m_input->mem(-1);
		// With a spacing of 0.5 x 0.5 x 2, 100 voxels of a volume give 0.5 * 100 = 50, while 100
		// pixels of a single slice give 0.25 * 100 = 25.
		const Eigen::Vector3d spacing = image->spacing();
		// A single slice reports an area: its slice spacing is no extent of the pixels.
		const double voxelSize = spacing.x() * spacing.y() * (image->slices() == 1 ? 1.0 : spacing.z());
		// The table is written with a point before the fraction whatever the process's locale.
		auto real = [&](double value)
		{
			if (p_floatFormatting.value == 1)
				return String::fixed(value, p_floatPrecision.value);
			if (p_floatFormatting.value == 2)
				return String::scientific(value, p_floatPrecision.value);
			return String::general(value, p_floatPrecision.value);
		};
		std::vector<Row> rows;
		for (size_t e = 0; e < m_labelMaps.size() && e < m_statistics.size(); ++e)
		{
			const std::string name = m_labelMaps[e] ? m_labelMaps[e]->name() : m_input->name();
			// Copied into an ordered map so that the rows of each label map come by ascending
			// label value.
			const std::map<int, Statistics> ordered(m_statistics[e].begin(), m_statistics[e].end());
			for (const auto& [label, s] : ordered)
			{
				// The eight cells follow the order of the header further down. The table check
				// catches a differing number of columns but not swapped ones, so change both
				// together.
				rows.push_back({name, std::to_string(label), real(s.minimum), real(s.maximum), real(s.mean),
								real(s.standardDeviation), real(voxelSize * double(s.count)), std::to_string(s.count)});
				// NaN and infinite values are counted as voxels but have no place among the values: say so.
				if (s.nonFiniteCount > 0)
					QV_LOG(Log::Warning, "",
						   "'" + name + "'" + (m_labelMaps[e] ? ", label " + std::to_string(label) : std::string()) + ": " +
							   std::to_string(s.nonFiniteCount) + " of " + std::to_string(s.count) +
							   " voxels are NaN or infinite; they are counted but left out of minimum, maximum, mean and SD.");
			}
		}
		std::string unit;
		if (realWorld && !mapping->getMappings().front().unit.empty())
			unit = " (" + mapping->getMappings().front().unit + ")";
		const Row header = {"", "Label", "Minimum" + unit, "Maximum" + unit, "Mean" + unit, "SD" + unit,
							image->slices() == 1 ? "Area (mm\u00b2)" : "Volume (mm\u00b3)", "#Pixels"};
		// This counts on the first row being that of the image as a whole, which the null entry at
		// the front of the list leads to; its number is no label, so a dash is shown.
		if (!rows.empty() && rows.front().size() >= 2)
			rows.front()[1] = "--";

		// The table is built only when the log would take it, since formatting it has no other
		// use.
		if (Log::enabled(Log::Results, ""))
			QV_LOG(Log::Results, "", textTable(rows, header));

		std::ostringstream text;
		writeCsvToStream(text, rows, header);
		// The text is kept whether or not a path is set.
		m_csv = text.str();

		// Success is set first and taken back only when the export fails; the statistics and the
		// CSV text remain available even then.
		setStatus(Success);
		// The file is replaced whole or not at all; a failed write keeps the old file and says why.
		if (!p_csvPath.value.empty() &&
			!saveFileAtomically(p_csvPath.value, {std::span<const char>(m_csv.data(), m_csv.size())}, "LabelStatistics"))
			setStatus(Error);
	}
}
