/*
 * Builds an editing form from an algorithm's configuration, keeps the two in step and runs the
 * algorithm on demand. The constructor reads the configuration and makes one editor per key; keys
 * that appear later get no row. An edit travels through `onParameterChanged` into `configure`. The
 * way back is `refreshEditors`, which rereads the configuration and raises `m_updating` so that
 * its own widget changes are not written back. `onCompute` blocks until the run ends, then passes
 * the results to the main window's data model.
 */
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"

#include "sdk/core/Parameter.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		using PropertiesDetail::ParamType;

		// A missing attribute and one with an empty value look the same to callers: both give an
		// empty string.
		std::string attribute(const Properties& p, const std::string& key, const std::string& name)
		{
			for (const auto& a : p.paramAttributes(key))
				if (a.name == name)
					return a.value;
			return {};
		}

		// Succeeds only when the whole text is a number: "12" passes, "12.5" and "" do not. When
		// no number can be read at the start, `v` keeps its old value, so callers can preload a
		// default.
		bool parseInt(const std::string& text, long long& v)
		{
			auto r = std::from_chars(text.data(), text.data() + text.size(), v);
			return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
		}

		// Same contract as `parseInt`. `from_chars` ignores the locale, so the decimal separator
		// is a full stop on every system.
		bool parseDouble(const std::string& text, double& v)
		{
			auto r = std::from_chars(text.data(), text.data() + text.size(), v);
			return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
		}

		// What kind of editor a key gets: the registered parameter's C++ type decides first, then
		// the key's type code, then the shape of its value text.
		enum class EditorKind
		{
			Check,
			Integer,
			Real,
			Choice,
			Text
		};

		EditorKind editorKind(const Algorithm& algorithm, const Properties& p, const std::string& key)
		{
			ParamType type = p.paramType(key);
			// Checked ahead of the C++ type, so a registered int parameter that is an enumeration
			// with named values gets a combo box and not a spin box.
			if (type == ParamType::Enumeration && !attribute(p, key, "values").empty())
				return EditorKind::Choice;
			if (ParameterBase* param = algorithm.parameter(key))
			{
				if (dynamic_cast<Parameter<bool>*>(param))
					return EditorKind::Check;
				if (dynamic_cast<Parameter<int>*>(param) || dynamic_cast<Parameter<unsigned char>*>(param) ||
					dynamic_cast<Parameter<unsigned short>*>(param))
					return EditorKind::Integer;
				if (dynamic_cast<Parameter<double>*>(param) || dynamic_cast<Parameter<float>*>(param))
					return EditorKind::Real;
				// A registered parameter of another C++ type ends here; its type code and value
				// text are not consulted.
				return EditorKind::Text;
			}
			switch (type)
			{
			case ParamType::Bool:
				return EditorKind::Check;
			case ParamType::Integer:
				return EditorKind::Integer;
			case ParamType::Real:
				return EditorKind::Real;
			case ParamType::Default:
				break;
			default:
				// An unregistered enumeration without a "values" list also lands here, since there
				// are no names to offer.
				return EditorKind::Text;
			}
			std::string text = p.paramText(key).value_or("");
			long long i;
			double d;
			// Integer is tried first because whole numbers also parse as doubles: "3" gives
			// Integer, "3.5" gives Real and "abc" falls through to Text.
			if (parseInt(text, i))
				return EditorKind::Integer;
			if (parseDouble(text, d))
				return EditorKind::Real;
			return EditorKind::Text;
		}
	}

	DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, const QString& title, bool showProgress,
														   bool closeAfterCompute)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, m_title(title)
		, m_showProgress(showProgress)
		, m_closeAfterCompute(closeAfterCompute)
	{
		m_layout = new QVBoxLayout(this);
		if (!title.isEmpty())
			m_layout->addWidget(new QLabel(title, this));
		m_form = new QFormLayout;
		m_layout->addLayout(m_form);
		m_computeButton = new QPushButton(tr("Compute"), this);
		m_computeButton->setObjectName("computeButton");
		m_layout->addWidget(m_computeButton);
		if (showProgress)
		{
			m_progressBar = new QProgressBar(this);
			// Equal bounds of 0 make Qt show a busy indicator instead of a percentage.
			m_progressBar->setRange(0, 0);
			m_progressBar->hide();
			m_layout->addWidget(m_progressBar);
		}
		m_status = new QLabel(this);
		m_status->setObjectName("statusLabel");
		m_layout->addWidget(m_status);
		m_layout->addStretch();
		connect(m_computeButton, &QPushButton::clicked, this, &DefaultAlgorithmController::onCompute);
		// Must follow the creation of `m_form` and `m_computeButton`, because `buildForm` uses
		// both.
		buildForm();
	}

	DefaultAlgorithmController::~DefaultAlgorithmController() = default;

	void DefaultAlgorithmController::init()
	{
		refreshEditors();
	}

	void DefaultAlgorithmController::buildForm()
	{
		// Without an algorithm the panel still exists, but with no rows and a button that cannot
		// be pressed.
		if (!m_algorithm)
		{
			m_computeButton->setEnabled(false);
			return;
		}
		Properties configuration;
		m_algorithm->configuration(&configuration);
		for (const auto& key : configuration.keys())
		{
			QWidget* editor = makeEditor(key, configuration);
			std::string label = attribute(configuration, key, "label");
			// The label comes from the registered parameter if it has one, then from the "label"
			// attribute, and finally from the key itself.
			if (ParameterBase* param = m_algorithm->parameter(key); param && !param->label().empty())
				label = param->label();
			m_form->addRow(QString::fromStdString(label.empty() ? key : label), editor);
			m_editors[key] = editor;
		}
	}

	// Makes the editor that suits the key and fills it from the configuration. Each editor gets
	// its value before its change signal is connected, so building the form writes nothing back to
	// the algorithm.
	QWidget* DefaultAlgorithmController::makeEditor(const std::string& key, const Properties& p)
	{
		const std::string text = p.paramText(key).value_or("");
		const std::string minText = attribute(p, key, "min"), maxText = attribute(p, key, "max");
		const QString objectName = QString::fromStdString(key);
		switch (editorKind(*m_algorithm, p, key))
		{
		case EditorKind::Check:
		{
			auto* box = new QCheckBox(this);
			box->setChecked(text == "1" || text == "true");
			connect(box, &QCheckBox::toggled, this, [this, key](bool on) { onParameterChanged(key, on ? "1" : "0"); });
			box->setObjectName(objectName);
			return box;
		}
		case EditorKind::Integer:
		{
			auto* spin = new QSpinBox(this);
			// The limits start at the full int range, which stays in force where "min" or "max" is
			// absent.
			long long lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max(), v = 0;
			parseInt(minText, lo);
			parseInt(maxText, hi);
			// The range has to be set before the value because Qt clamps to the current range, 0
			// to 99 by default: 250 would otherwise show as 99.
			spin->setRange(int(lo), int(hi));
			if (parseInt(text, v))
				spin->setValue(int(v));
			connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
					[this, key](int v) { onParameterChanged(key, std::to_string(v)); });
			spin->setObjectName(objectName);
			return spin;
		}
		case EditorKind::Real:
		{
			auto* spin = new QDoubleSpinBox(this);
			double lo = -1e12, hi = 1e12, v = 0, step = 0;
			parseDouble(minText, lo);
			parseDouble(maxText, hi);
			// Decimals come first because Qt rounds the range and value to them; with its default
			// of two, 0.0005 would turn into 0.
			spin->setDecimals(6);
			spin->setRange(lo, hi);
			// A missing, unreadable or non-positive step leaves Qt's default step in place.
			if (parseDouble(attribute(p, key, "step"), step) && step > 0)
				spin->setSingleStep(step);
			if (parseDouble(text, v))
				spin->setValue(v);
			if (std::string suffix = attribute(p, key, "suffix"); !suffix.empty())
				spin->setSuffix(" " + QString::fromStdString(suffix));
			connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, key](double v) {
				onParameterChanged(key, PropertiesDetail::toText(v));
			});
			spin->setObjectName(objectName);
			return spin;
		}
		case EditorKind::Choice:
		{
			auto* combo = new QComboBox(this);
			// The position in the list is the stored value: with "low, mid, high", the text "1"
			// selects "mid", and choosing "high" writes "2". Reordering the names therefore
			// changes what stored numbers mean.
			for (const auto& name : String::split(attribute(p, key, "values"), ","))
				combo->addItem(QString::fromStdString(String::trim(name)));
			long long v = 0;
			if (parseInt(text, v))
				combo->setCurrentIndex(int(v));
			connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
					[this, key](int index) { onParameterChanged(key, std::to_string(index)); });
			combo->setObjectName(objectName);
			return combo;
		}
		case EditorKind::Text:
			break;
		}
		auto* edit = new QLineEdit(QString::fromStdString(text), this);
		// `editingFinished` fires on Enter or loss of focus, so half-typed text does not reach the
		// algorithm.
		connect(edit, &QLineEdit::editingFinished, this,
				[this, key, edit] { onParameterChanged(key, edit->text().toStdString()); });
		edit->setObjectName(objectName);
		return edit;
	}

	QWidget* DefaultAlgorithmController::editor(const std::string& key) const
	{
		auto it = m_editors.find(key);
		return it == m_editors.end() ? nullptr : it->second;
	}

	void DefaultAlgorithmController::onParameterChanged(const std::string& key, const std::string& text)
	{
		// While `refreshEditors` runs, widget changes come from the algorithm itself and must not
		// be sent back to it.
		if (m_updating || !m_algorithm)
			return;
		// The record holds just the edited key, so the values of the other editors are not sent
		// along.
		Properties p;
		p.setParamText(key, text, std::nullopt);
		m_algorithm->configure(&p);
	}

	void DefaultAlgorithmController::onAlgorithmParametersChanged()
	{
		refreshEditors();
	}

	void DefaultAlgorithmController::refreshEditors()
	{
		if (!m_algorithm)
			return;
		Properties p;
		m_algorithm->configuration(&p);
		// Qt's setters emit the same change signals as user edits, so the flag must be up for the
		// whole loop.
		m_updating = true;
		for (auto& [key, widget] : m_editors)
		{
			// A key absent from the configuration reads as empty text: number editors and combo
			// boxes then keep what they show, a check box is cleared and a text field is emptied.
			std::string text = p.paramText(key).value_or("");
			long long i = 0;
			double d = 0;
			if (auto* box = qobject_cast<QCheckBox*>(widget))
				box->setChecked(text == "1" || text == "true");
			else if (auto* spin = qobject_cast<QSpinBox*>(widget); spin && parseInt(text, i))
				spin->setValue(int(i));
			else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(widget); dspin && parseDouble(text, d))
				dspin->setValue(d);
			else if (auto* combo = qobject_cast<QComboBox*>(widget); combo && parseInt(text, i))
				combo->setCurrentIndex(int(i));
			else if (auto* edit = qobject_cast<QLineEdit*>(widget))
				edit->setText(QString::fromStdString(text));
		}
		m_updating = false;
	}

	void DefaultAlgorithmController::onCompute()
	{
		if (!m_algorithm)
			return;
		// Keeps a second click from starting another run if events are processed while this one
		// computes.
		m_computeButton->setEnabled(false);
		if (m_progressBar)
			m_progressBar->show();
		m_algorithm->run();
		if (m_progressBar)
			m_progressBar->hide();
		m_computeButton->setEnabled(true);

		const int status = m_algorithm->status();
		if (status != Algorithm::Success)
		{
			m_status->setText(tr("Computation failed (status %1)").arg(status));
			return;
		}
		OwningDataList output = postprocessOutput(m_algorithm->takeOutput());
		// Counted now because `extractAll` takes the items out of the list. The count is reported
		// even when there is no main window to receive them.
		const int produced = output.size();
		if (MainWindowBase* window = mainWindow())
			for (auto& item : output.extractAll())
				if (item)
					window->dataModel().add(std::move(item));
		m_status->setText(tr("Done: %n result(s)", nullptr, produced));
		// Passing false asks the host to close the panel but not to delete the algorithm. This
		// stays the last step because the host owns the panel and may destroy it.
		if (m_closeAfterCompute)
			closeAlgorithm(false);
	}
}
