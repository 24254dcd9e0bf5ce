// The factory set compared in full, value by value, with the values the instrument ships with.
#include "PresetTestSupport.h"

#include <array>
#include <limits>

using namespace PresetTest;

namespace
{
// A parameter that the preset leaves alone.
constexpr float no = std::numeric_limits<float>::infinity();

// One row of a category table: a parameter ID and the value each of the category's five presets
// gives it, with `no` marking a preset that leaves the parameter out.
struct ExpectedParameterRow
{
    // Key in the built preset's parameter map; it is compared as a juce::String, so spelling must
    // match the built presets exactly.
    const char* parameterID;
    // Index i belongs to presetNames[i] of the same category; a cell holding `no` is dropped from
    // that preset's expected map.
    std::array<float, 5> values; // one per preset of the category, in column order
};

// A category's name, its five preset names in the order the factory list builds them, and its
// parameter rows; both tests walk the categories in vector order.
struct ExpectedCategory
{
    // Compared with each preset's category field and used as the folder name when the written
    // files are located.
    const char* category;
    // Also the file stem of each preset's .json on disk, so these names must match the built names
    // character for character.
    std::array<const char*, 5> presetNames;
    // Every category must hold 39 rows, which the first test checks, so a new parameter needs a
    // row in all five tables, with `no` wherever a preset skips it.
    std::vector<ExpectedParameterRow> rows;
};

// One table per category, in the order the set is written: a row per parameter, a column
// per preset. Values in each parameter's own unit; unisonCount as a normalised position.
// clang-format off
const std::vector<ExpectedCategory> expectedSet {
    {
        "Large Bells",
        { "Deep Bronze Tower", "Massive Iron Bell", "Cavernous Brass", "Grand Cathedral Bell", "Slow Tolling Bell" },
        {
            { "strikePosition",      {   0.25f,    0.2f,   0.32f,   0.28f,   0.22f } },
            { "malletHardness",      {   0.55f,   0.48f,   0.52f,   0.58f,   0.42f } },
            { "damping",             {   0.95f,    1.0f,   0.88f,   0.92f,    1.0f } },
            { "overtoneBrightness",  {   0.42f,   0.28f,   0.55f,    0.5f,   0.38f } },
            { "acousticBrightness",  {   0.55f,   0.45f,   0.62f,   0.58f,    0.5f } },
            { "airAbsorption",       {   0.35f,   0.42f,   0.28f,   0.32f,   0.48f } },
            { "airAbsorptionTime",   {    4.0f,    5.5f,    3.5f,    4.5f,    6.0f } },
            { "material",            {    0.0f,    4.0f,    1.0f,    0.0f,    0.0f } },
            { "inharmonicity",       {   0.55f,   0.65f,   0.48f,   0.52f,   0.58f } },
            { "bloomSpeed",          {   0.75f,   0.88f,   0.65f,   0.72f,   0.92f } },
            { "bloomAmount",         {   0.32f,   0.45f,   0.28f,   0.35f,   0.52f } },
            { "bloomFineEnabled",    {    1.0f,    1.0f,      no,      no,    1.0f } },
            { "bloomSpeedLow",       {   0.85f,   0.95f,      no,      no,   0.98f } },
            { "bloomSpeedMid",       {    0.7f,   0.82f,      no,      no,   0.88f } },
            { "bloomSpeedHigh",      {   0.55f,   0.65f,      no,      no,   0.72f } },
            { "bloomAmountLow",      {    0.4f,   0.55f,      no,      no,    0.6f } },
            { "bloomAmountMid",      {    0.3f,    0.4f,      no,      no,   0.48f } },
            { "bloomAmountHigh",     {   0.18f,   0.22f,      no,      no,    0.3f } },
            { "shimmer",             {   0.22f,   0.18f,   0.25f,    0.2f,   0.28f } },
            { "unisonCount",         {   0.33f,   0.67f,   0.33f,   0.33f,   0.67f } },
            { "unisonDetune",        {   12.0f,   18.0f,   10.0f,    8.0f,   15.0f } },
            { "octaveBlendSub",      {   0.45f,   0.62f,   0.38f,   0.42f,   0.55f } },
            { "octaveBlendOct",      {   0.12f,    0.0f,   0.15f,   0.18f,   0.08f } },
            { "stereoSpread",        {   0.85f,   0.92f,   0.78f,   0.88f,   0.95f } },
            { "partialTuning",       {      no,      no,   -5.0f,   -8.0f,      no } },
            { "nonlinearEffects",    {      no,   0.08f,      no,      no,      no } },
            { "strikeNoiseChar",     {    1.0f,    1.0f,    0.0f,    0.0f,    1.0f } },
            { "attackLevel",         {   0.52f,   0.45f,   0.55f,   0.58f,   0.38f } },
            { "velocityCurve",       {    0.0f,    0.0f,    0.0f,    0.0f,    0.0f } },
            { "pitchEnvelope",       {   0.03f,   0.04f,      no,   0.02f,   0.05f } },
            { "pitchEnvTime",        {   80.0f,  100.0f,      no,   65.0f,  120.0f } },
            { "strikeTime",          {   45.0f,   55.0f,   38.0f,   42.0f,   60.0f } },
            { "brilliance",          {   38.0f,   22.0f,   48.0f,   45.0f,   32.0f } },
            { "bodyTime",            { 3200.0f, 4000.0f, 2800.0f, 3500.0f, 4500.0f } },
            { "humSustain",          {   82.0f,   90.0f,   72.0f,   78.0f,   95.0f } },
            { "humanize",            {   0.35f,    0.3f,    0.3f,    0.4f,   0.45f } },
            { "lpFilterEnabled",     {      no,    1.0f,      no,      no,    1.0f } },
            { "lpFilterCutoff",      {      no, 6500.0f,      no,      no, 8000.0f } },
            { "reverbMix",           {   0.55f,    0.6f,   0.52f,   0.58f,   0.65f } },
        },
    },
    {
        "Bright Bells",
        { "Bright Clear Crotale", "Crystalline Steel Chime", "Sparkling Aluminum", "Brilliant Bronze Plate", "Crisp Steel Bar" },
        {
            { "strikePosition",      {   0.58f,   0.52f,   0.62f,   0.55f,   0.65f } },
            { "malletHardness",      {   0.82f,   0.78f,   0.75f,   0.72f,   0.88f } },
            { "damping",             {   0.88f,   0.75f,   0.65f,   0.78f,   0.55f } },
            { "overtoneBrightness",  {   0.85f,   0.78f,   0.88f,   0.75f,   0.82f } },
            { "acousticBrightness",  {   0.82f,   0.75f,   0.88f,   0.72f,   0.78f } },
            { "airAbsorption",       {   0.12f,   0.15f,   0.08f,   0.18f,   0.05f } },
            { "airAbsorptionTime",   {    2.0f,    1.8f,    1.2f,    1.5f,    0.8f } },
            { "material",            {    0.0f,    2.0f,    3.0f,    0.0f,    2.0f } },
            { "inharmonicity",       {   0.15f,   0.42f,   0.28f,   0.22f,   0.18f } },
            { "bloomSpeed",          {   0.28f,   0.32f,   0.22f,   0.35f,   0.15f } },
            { "bloomAmount",         {    0.1f,   0.12f,   0.08f,   0.15f,   0.05f } },
            { "bloomFineEnabled",    {      no,      no,      no,      no,      no } },
            { "bloomSpeedLow",       {      no,      no,      no,      no,      no } },
            { "bloomSpeedMid",       {      no,      no,      no,      no,      no } },
            { "bloomSpeedHigh",      {      no,      no,      no,      no,      no } },
            { "bloomAmountLow",      {      no,      no,      no,      no,      no } },
            { "bloomAmountMid",      {      no,      no,      no,      no,      no } },
            { "bloomAmountHigh",     {      no,      no,      no,      no,      no } },
            { "shimmer",             {   0.22f,   0.18f,   0.35f,   0.25f,   0.12f } },
            { "unisonCount",         {    0.0f,    0.0f,   0.33f,    0.0f,    0.0f } },
            { "unisonDetune",        {    0.0f,    0.0f,    8.0f,    0.0f,    0.0f } },
            { "octaveBlendSub",      {    0.0f,    0.0f,    0.0f,   0.05f,    0.0f } },
            { "octaveBlendOct",      {    0.2f,    0.1f,   0.28f,   0.18f,   0.12f } },
            { "stereoSpread",        {   0.55f,   0.48f,   0.65f,   0.52f,   0.45f } },
            { "partialTuning",       {    3.0f,      no,      no,    5.0f,      no } },
            { "nonlinearEffects",    {      no,      no,   0.05f,      no,   0.03f } },
            { "strikeNoiseChar",     {    2.0f,    2.0f,    2.0f,    0.0f,    0.0f } },
            { "attackLevel",         {   0.65f,   0.62f,   0.68f,    0.6f,   0.75f } },
            { "velocityCurve",       {    0.0f,    0.0f,    0.0f,    0.0f,    0.0f } },
            { "pitchEnvelope",       {      no,   0.04f,      no,      no,   0.06f } },
            { "pitchEnvTime",        {      no,   25.0f,      no,      no,   12.0f } },
            { "strikeTime",          {   12.0f,   18.0f,   10.0f,   15.0f,    8.0f } },
            { "brilliance",          {   88.0f,   82.0f,   92.0f,   78.0f,   85.0f } },
            { "bodyTime",            { 1800.0f, 1400.0f,  900.0f, 1600.0f,  800.0f } },
            { "humSustain",          {   35.0f,   28.0f,   18.0f,   32.0f,   15.0f } },
            { "humanize",            {   0.15f,    0.2f,   0.12f,   0.18f,    0.1f } },
            { "lpFilterEnabled",     {      no,      no,      no,      no,      no } },
            { "lpFilterCutoff",      {      no,      no,      no,      no,      no } },
            { "reverbMix",           {   0.38f,   0.32f,   0.35f,    0.4f,   0.28f } },
        },
    },
    {
        "Warm Bells",
        { "Soft Mallet Bronze", "Mellow Brass Bowl", "Warm Aluminum Bars", "Gentle Hand Bell", "Velvet Bronze Tone" },
        {
            { "strikePosition",      {   0.35f,   0.28f,    0.4f,   0.42f,    0.3f } },
            { "malletHardness",      {   0.25f,    0.3f,   0.38f,   0.35f,   0.22f } },
            { "damping",             {   0.82f,    0.9f,   0.72f,   0.68f,   0.85f } },
            { "overtoneBrightness",  {   0.42f,   0.45f,   0.52f,   0.55f,   0.35f } },
            { "acousticBrightness",  {   0.48f,   0.52f,   0.58f,   0.55f,   0.42f } },
            { "airAbsorption",       {   0.25f,    0.2f,   0.12f,   0.15f,   0.32f } },
            { "airAbsorptionTime",   {    3.0f,    2.5f,    1.5f,    1.8f,    3.5f } },
            { "material",            {    0.0f,    1.0f,    3.0f,    1.0f,    0.0f } },
            { "inharmonicity",       {   0.35f,   0.28f,   0.32f,   0.38f,    0.4f } },
            { "bloomSpeed",          {   0.58f,   0.65f,   0.45f,   0.35f,    0.7f } },
            { "bloomAmount",         {   0.35f,   0.42f,   0.22f,   0.18f,    0.4f } },
            { "bloomFineEnabled",    {    1.0f,      no,      no,      no,    1.0f } },
            { "bloomSpeedLow",       {   0.65f,      no,      no,      no,   0.78f } },
            { "bloomSpeedMid",       {   0.55f,      no,      no,      no,   0.65f } },
            { "bloomSpeedHigh",      {    0.4f,      no,      no,      no,   0.45f } },
            { "bloomAmountLow",      {   0.42f,      no,      no,      no,    0.5f } },
            { "bloomAmountMid",      {   0.32f,      no,      no,      no,   0.38f } },
            { "bloomAmountHigh",     {   0.15f,      no,      no,      no,   0.12f } },
            { "shimmer",             {   0.15f,   0.38f,   0.28f,   0.18f,   0.12f } },
            { "unisonCount",         {    0.0f,   0.33f,    0.0f,    0.0f,   0.33f } },
            { "unisonDetune",        {    0.0f,    5.0f,    0.0f,    0.0f,    6.0f } },
            { "octaveBlendSub",      {   0.22f,   0.18f,    0.1f,    0.0f,   0.28f } },
            { "octaveBlendOct",      {    0.0f,    0.0f,    0.0f,   0.15f,    0.0f } },
            { "stereoSpread",        {   0.55f,    0.6f,   0.58f,   0.48f,   0.62f } },
            { "partialTuning",       {      no,  -12.0f,      no,      no,   -6.0f } },
            { "nonlinearEffects",    {      no,      no,      no,      no,      no } },
            { "strikeNoiseChar",     {    1.0f,    1.0f,    0.0f,    0.0f,    1.0f } },
            { "attackLevel",         {   0.28f,   0.32f,    0.4f,   0.35f,   0.25f } },
            { "velocityCurve",       {    2.0f,    2.0f,    2.0f,    2.0f,    2.0f } },
            { "pitchEnvelope",       {      no,      no,   0.02f,  0.015f,      no } },
            { "pitchEnvTime",        {      no,      no,   18.0f,   30.0f,      no } },
            { "strikeTime",          {   35.0f,   40.0f,   25.0f,   22.0f,   45.0f } },
            { "brilliance",          {   35.0f,   42.0f,   48.0f,   52.0f,   28.0f } },
            { "bodyTime",            { 2200.0f, 2800.0f, 1400.0f, 1200.0f, 2500.0f } },
            { "humSustain",          {   65.0f,   72.0f,   52.0f,   45.0f,   68.0f } },
            { "humanize",            {    0.4f,   0.35f,    0.3f,   0.35f,   0.45f } },
            { "lpFilterEnabled",     {    1.0f,    1.0f,      no,    1.0f,    1.0f } },
            { "lpFilterCutoff",      { 7500.0f, 9000.0f,      no, 12000.0f, 5500.0f } },
            { "reverbMix",           {   0.45f,   0.48f,   0.35f,   0.38f,    0.5f } },
        },
    },
    {
        "Metallic",
        { "Dense Bronze Gamelan", "Clanging Steel Plate", "Beating Bronze Gong", "Shimmering Bell Tree", "Dark Iron Resonance" },
        {
            { "strikePosition",      {   0.55f,    0.7f,   0.22f,    0.6f,   0.25f } },
            { "malletHardness",      {   0.62f,   0.85f,   0.48f,   0.68f,   0.52f } },
            { "damping",             {   0.58f,   0.52f,   0.95f,   0.72f,   0.88f } },
            { "overtoneBrightness",  {   0.58f,   0.78f,   0.42f,   0.72f,   0.32f } },
            { "acousticBrightness",  {   0.65f,   0.72f,   0.52f,    0.7f,   0.45f } },
            { "airAbsorption",       {    0.1f,   0.08f,   0.35f,   0.12f,    0.4f } },
            { "airAbsorptionTime",   {    1.2f,    0.8f,    4.0f,    1.5f,    4.5f } },
            { "material",            {    0.0f,    2.0f,    0.0f,    1.0f,    4.0f } },
            { "inharmonicity",       {   0.88f,   0.72f,   0.78f,   0.55f,   0.75f } },
            { "bloomSpeed",          {   0.18f,   0.15f,   0.82f,   0.28f,   0.75f } },
            { "bloomAmount",         {   0.08f,   0.05f,   0.55f,   0.15f,   0.42f } },
            { "bloomFineEnabled",    {      no,      no,    1.0f,      no,    1.0f } },
            { "bloomSpeedLow",       {      no,      no,    0.9f,      no,   0.85f } },
            { "bloomSpeedMid",       {      no,      no,   0.78f,      no,    0.7f } },
            { "bloomSpeedHigh",      {      no,      no,    0.6f,      no,    0.5f } },
            { "bloomAmountLow",      {      no,      no,   0.65f,      no,   0.52f } },
            { "bloomAmountMid",      {      no,      no,    0.5f,      no,   0.38f } },
            { "bloomAmountHigh",     {      no,      no,   0.35f,      no,    0.2f } },
            { "shimmer",             {    0.1f,   0.08f,   0.32f,   0.45f,   0.22f } },
            { "unisonCount",         {    0.0f,   0.33f,   0.67f,    1.0f,   0.33f } },
            { "unisonDetune",        {    0.0f,   15.0f,   22.0f,   25.0f,   12.0f } },
            { "octaveBlendSub",      {    0.0f,    0.0f,   0.45f,   0.08f,   0.52f } },
            { "octaveBlendOct",      {    0.0f,   0.15f,   0.12f,   0.25f,    0.0f } },
            { "stereoSpread",        {    0.5f,   0.72f,   0.92f,   0.88f,   0.82f } },
            { "partialTuning",       {   15.0f,   22.0f,  -18.0f,      no,  -10.0f } },
            { "nonlinearEffects",    {   0.12f,   0.18f,   0.15f,   0.06f,    0.1f } },
            { "strikeNoiseChar",     {    2.0f,    0.0f,    1.0f,    2.0f,    1.0f } },
            { "attackLevel",         {   0.72f,   0.85f,   0.42f,   0.58f,   0.48f } },
            { "velocityCurve",       {    0.0f,    1.0f,    0.0f,    0.0f,    0.0f } },
            { "pitchEnvelope",       {   0.03f,   0.08f,      no,   0.05f,      no } },
            { "pitchEnvTime",        {   15.0f,   10.0f,      no,   20.0f,      no } },
            { "strikeTime",          {   12.0f,    8.0f,   55.0f,   15.0f,   48.0f } },
            { "brilliance",          {   62.0f,   75.0f,   35.0f,   72.0f,   25.0f } },
            { "bodyTime",            {  600.0f,  500.0f, 3800.0f, 1100.0f, 3200.0f } },
            { "humSustain",          {   22.0f,   15.0f,   85.0f,   38.0f,   78.0f } },
            { "humanize",            {    0.2f,   0.15f,   0.25f,   0.28f,   0.22f } },
            { "lpFilterEnabled",     {      no,      no,      no,      no,    1.0f } },
            { "lpFilterCutoff",      {      no,      no,      no,      no, 5000.0f } },
            { "reverbMix",           {   0.25f,    0.2f,   0.55f,   0.42f,   0.52f } },
        },
    },
    {
        "Ambient",
        { "Distant Cathedral", "Underwater Bell", "Evolving Bronze Wash", "Frozen Steel Shimmer", "Ethereal Chime Pad" },
        {
            { "strikePosition",      {    0.3f,   0.28f,   0.38f,   0.55f,   0.45f } },
            { "malletHardness",      {   0.45f,   0.32f,   0.28f,   0.58f,   0.22f } },
            { "damping",             {   0.95f,   0.92f,    1.0f,   0.85f,   0.98f } },
            { "overtoneBrightness",  {   0.38f,   0.25f,   0.48f,   0.72f,   0.55f } },
            { "acousticBrightness",  {   0.42f,   0.28f,   0.52f,   0.68f,    0.5f } },
            { "airAbsorption",       {   0.72f,   0.88f,   0.35f,   0.18f,   0.45f } },
            { "airAbsorptionTime",   {    6.0f,    3.5f,    5.0f,    2.5f,    4.5f } },
            { "material",            {    0.0f,    0.0f,    0.0f,    2.0f,    3.0f } },
            { "inharmonicity",       {   0.52f,   0.58f,   0.42f,   0.32f,   0.35f } },
            { "bloomSpeed",          {   0.78f,   0.85f,   0.95f,   0.45f,   0.88f } },
            { "bloomAmount",         {   0.45f,   0.55f,   0.78f,   0.28f,   0.65f } },
            { "bloomFineEnabled",    {    1.0f,    1.0f,    1.0f,      no,    1.0f } },
            { "bloomSpeedLow",       {   0.88f,   0.92f,   0.98f,      no,   0.95f } },
            { "bloomSpeedMid",       {   0.72f,    0.8f,   0.92f,      no,   0.85f } },
            { "bloomSpeedHigh",      {   0.55f,    0.6f,    0.8f,      no,    0.7f } },
            { "bloomAmountLow",      {   0.55f,   0.65f,   0.85f,      no,   0.72f } },
            { "bloomAmountMid",      {    0.4f,    0.5f,   0.72f,      no,    0.6f } },
            { "bloomAmountHigh",     {    0.2f,   0.25f,   0.55f,      no,   0.42f } },
            { "shimmer",             {   0.28f,   0.35f,   0.42f,   0.75f,   0.48f } },
            { "unisonCount",         {   0.67f,    1.0f,    1.0f,   0.67f,    1.0f } },
            { "unisonDetune",        {   18.0f,   20.0f,   15.0f,   12.0f,   18.0f } },
            { "octaveBlendSub",      {   0.48f,   0.58f,   0.35f,   0.12f,   0.25f } },
            { "octaveBlendOct",      {    0.1f,    0.0f,   0.22f,   0.35f,   0.38f } },
            { "stereoSpread",        {   0.95f,   0.88f,   0.98f,   0.92f,    1.0f } },
            { "partialTuning",       {      no,  -15.0f,      no,    8.0f,      no } },
            { "nonlinearEffects",    {      no,      no,   0.05f,   0.04f,      no } },
            { "strikeNoiseChar",     {    1.0f,    1.0f,    1.0f,    2.0f,    1.0f } },
            { "attackLevel",         {   0.32f,   0.25f,    0.2f,   0.45f,   0.18f } },
            { "velocityCurve",       {    0.0f,    0.0f,    0.0f,    0.0f,    2.0f } },
            { "pitchEnvelope",       {   0.02f,      no,   0.01f,      no,   0.01f } },
            { "pitchEnvTime",        {   90.0f,      no,  150.0f,      no,  180.0f } },
            { "strikeTime",          {   50.0f,   55.0f,   65.0f,   18.0f,   70.0f } },
            { "brilliance",          {   28.0f,   18.0f,   42.0f,   78.0f,   52.0f } },
            { "bodyTime",            { 4200.0f, 3500.0f, 4800.0f, 2200.0f, 4500.0f } },
            { "humSustain",          {   88.0f,   82.0f,   92.0f,   55.0f,   85.0f } },
            { "humanize",            {   0.42f,   0.38f,    0.5f,    0.2f,   0.48f } },
            { "lpFilterEnabled",     {    1.0f,    1.0f,      no,      no,    1.0f } },
            { "lpFilterCutoff",      { 4500.0f, 3000.0f,      no,      no, 10000.0f } },
            { "reverbMix",           {   0.75f,   0.72f,   0.68f,   0.58f,   0.72f } },
        },
    },
};
// clang-format on

// The expected preset named in column `column` of the category, as ID -> value.
std::map<juce::String, float> expectedValues (const ExpectedCategory& category, size_t column)
{
    // A sorted map, so the comparison with the preset's own map does not depend on the order in
    // which the rows are written.
    std::map<juce::String, float> values;

    // Infinity compares equal to itself, so `!= no` drops exactly the skipped cells. For Cavernous
    // Brass (column 2 of Large Bells), 12 of the 39 rows hold `no`, which leaves 27 entries. A
    // repeated ID in two rows would keep the later row's value.
    for (const auto& row : category.rows)
        if (row.values[column] != no)
            values[row.parameterID] = row.values[column];

    // One entry per set cell, keyed by parameter ID; a column that is all `no` gives an empty map.
    return values;
}

// Renders a parameter map as "id=value " pairs in key order, six decimals each, so that a failed
// map comparison prints both sides in readable form.
juce::String describe (const std::map<juce::String, float>& values)
{
    // Starts empty, so an empty map renders as an empty string.
    juce::String text;

    // Map iteration yields keys in sorted order, so the built and expected lines list their IDs in
    // the same sequence and can be compared by eye.
    for (const auto& [id, value] : values)
        text << id << "=" << juce::String (value, 6) << " ";

    // A trailing space follows the last pair; the text is only used in failure messages.
    return text;
}

// Adds nothing to PresetManagerTest; it only gives the on-disk check its own fixture name.
struct FactorySetOnDiskTest : public PresetManagerTest
{
};
}

// Walks the built list and the tables in lockstep: index runs from 0 to 24 while category and
// column advance, so the built list must follow category order, then column order.
TEST (FactoryPresetValues, EveryPresetHoldsExactlyItsValues)
{
    // Builds the set in memory only; nothing is written to disk in this test.
    const auto presets = createFactoryPresets();
    // ASSERT stops here on a wrong count, because the loop below reads presets[index] without a
    // bounds check.
    ASSERT_EQ (presets.size(), 25u);

    // Runs across categories: column 3 of the third table ("Warm Bells") is index 2 * 5 + 3 = 13,
    // "Gentle Hand Bell".
    size_t index = 0;

    for (const auto& category : expectedSet)
    {
        // 39 = the 26 parameters every preset sets plus the 13 in the optional groups of
        // FactoryPresetsTests; a table missing a row stops the test before any comparison.
        ASSERT_EQ (category.rows.size(), 39u) << category.category;

        // Advancing index in the same increment as column keeps the two in step across all five
        // categories.
        for (size_t column = 0; column < category.presetNames.size(); ++column, ++index)
        {
            const auto& preset = presets[index];
            // Attaches "category / name" to every failure inside this iteration, so a mismatch
            // names its preset.
            SCOPED_TRACE (juce::String (category.category) + " / " + category.presetNames[column]);

            // Category and name are checked before the values, so a shifted order in the built
            // list shows up as wrong names rather than only as wrong values.
            EXPECT_EQ (preset.category, category.category);
            EXPECT_EQ (preset.name, category.presetNames[column]);
            // Factory presets carry no custom state; a void var means none was attached.
            EXPECT_TRUE (preset.customState.isVoid());

            // The expected map holds only set cells, so an extra or a missing parameter in the
            // built preset fails the equality just as a differing value does.
            const auto expected = expectedValues (category, column);
            // Exact float equality: the table literal and the built value must be the same float.
            // On failure, both maps are printed in full for a side-by-side look.
            EXPECT_EQ (preset.parameters, expected) << "built:    " << describe (preset.parameters)
                                                    << "\nexpected: " << describe (expected);
        }
    }
}

// Installs the set through the manager, then reads each preset's JSON file back and checks its
// stored parameters against the table column, catching any change between building and writing.
TEST_F (FactorySetOnDiskTest, WrittenFilesHoldTheSameValues)
{
    // Writes the set into the factory folder that the test reads from below.
    installFactoryPresets (manager);

    // Same category and column order as the tables; the files are looked up by name, so the order
    // on disk does not matter.
    for (const auto& category : expectedSet)
    {
        for (size_t column = 0; column < category.presetNames.size(); ++column)
        {
            SCOPED_TRACE (juce::String (category.category) + " / " + category.presetNames[column]);
            // The path is <factory>/<category>/<preset name>.json, so the category and preset
            // names double as folder and file names.
            const auto file = factory().getChildFile (category.category).getChildFile (juce::String (category.presetNames[column]) + ".json");
            // A missing file loads as an empty string, which does not parse to an object, so the
            // null check below fails for that preset.
            const auto json = juce::JSON::parse (file.loadFileAsString());
            // getDynamicObject returns nullptr when "parameters" is absent or is not a JSON
            // object.
            auto* parameters = json["parameters"].getDynamicObject();
            // ASSERT ends the whole test at the first file without a parameters object.
            ASSERT_NE (parameters, nullptr);

            // Keyed like expectedValues, so the equality checks both the set of IDs and every
            // value.
            std::map<juce::String, float> written;

            // JSON numbers come back as double; narrowing to float puts them on the same footing
            // as the float table, since 0.33f compared as a double would differ from the parsed
            // 0.33.
            for (const auto& member : parameters->getProperties())
                written[member.name.toString()] = (float) static_cast<double> (member.value);

            // A parameter written to the file but absent from the column, or missing from the
            // file, fails here as well as a changed value.
            EXPECT_EQ (written, expectedValues (category, column));
        }
    }
}
