#include "export/batch_run.h"

#include "export/batch_csv.h"

namespace tarvelin {

BatchAccumulator::BatchAccumulator(const AnalysisEngine& analysis)
    : analysis_(analysis), ip_csv_(IP_CSV_HEADER) {
    ip_csv_ += '\n';
}

void BatchAccumulator::add(std::string_view ip, const ValueTree& geo_details,
                           const ValueTree& rdap_summary) {
    const AnalysisResult result = analysis_.analyze_ip(ip, geo_details, rdap_summary);
    BatchRow row = make_batch_row(ip, result, rdap_summary);
    append_ip_csv_line(ip_csv_, row, geo_details, result);
    rows_.push_back(std::move(row));
}

std::string BatchAccumulator::cluster_csv() const {
    return tarvelin::cluster_csv(analysis_.cluster_asn(rows_));
}

void run_batch_lookups(const std::vector<std::string>& ips, const BatchSources& sources,
                       BatchAccumulator& acc, const std::function<void(std::size_t)>& progress) {
    static const ValueTree EMPTY = ValueTree::object();
    std::size_t done = 0;
    for (const std::string& ip : ips) {
        GeoIPResult geo = sources.geo.lookup(ip);
        if (geo.details.is_null()) geo.details = ValueTree::object();
        if (sources.who != nullptr) {
            const WhoisResult who = sources.who->lookup_rdap(ip);
            acc.add(ip, geo.details, who.ok ? who.summary : EMPTY);
        } else {
            acc.add(ip, geo.details, EMPTY);
        }
        if (progress) progress(++done);
    }
}

}  // namespace tarvelin
